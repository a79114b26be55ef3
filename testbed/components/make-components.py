#!/usr/bin/python3
"""The maker's software components for tests and the demo: Debian packages under
the designed file names, the archives the service offers, its catalogue (the
download list), and the table of answers for the simulated service
(testbed/web/peers.py).

    make-components.py package NAME OUT [--version V]
        One designed package: "Printer Driver", "Quorrel", "ICDM", "Scrivane" or
        "Uninstaller", built with `dpkg-deb --root-owner-group --build` (no
        maintainer scripts).

    make-components.py service OUT [--components LIST] [--order LIST]
                                   [--customer-id marker|none|500|silent]
                                   [--broken COMPONENT] [--delay-start S] [--delay-step S]
                                   [--hold COMPONENT --held FILE --release FILE]
        OUT/files/: the archives, OUT/catalogue.xml: the download list, and
        OUT/table.json: the service's answers (catalogue, customer id, each
        archive under /files/<name>: the first in ORDER answered START seconds
        after its request, each other one STEP seconds after the one before it
        has been sent whole, which fixes the order in which the downloads end
        however late their requests come). COMPONENTS (default driver,scanner,scrivane,pellucid)
        are the catalogue's rows in this order; ORDER (default: the same) is
        the order in which their downloads end. --broken replaces the
        component's installable package with bytes that are no package.
        --hold sends the first two fifths of the component's archive, then
        writes FILE --held and sends the rest once FILE --release exists (at
        most 30 s later): a download caught half-way, e.g. for a picture.

    make-components.py hostile OUT
        Archives that try to write outside their destination, make device
        nodes, FIFOs or sockets, carry names that are not UTF-8, lock their
        folders or unpack to far more than their size (for the unpacking tests
        and the fuzz seeds).

The components (name, catalogue TYPE and VERSION, archive, layout):
    driver    "Print Driver"  V3.10   PrinterDriver.zip
              "Printer Driver.pkg", "Uninstaller.pkg"
    scanner   "Scan Driver"   V1.02   ScannerDriver.cpio.gz (newc cpio, gzip)
              "Scanner/Packages/Quorrel.pkg", "Scanner/Packages/ICDM.pkg",
              "Scanner/Uninstaller.pkg"
    scrivane  "Scrivane"      V1.10   Scrivane.zip
              "Scrivane/Scrivane.pkg" (no uninstaller: the installer's own)
    pellucid  "Pellucid"      V2.0    Pellucid.zip
              "Pelluce.app" (copied for the user, nothing to install)
and, for tests of other layouts: bundle (three packages in one zip), readme
(nothing to install or copy), suite (a package beside a meta-package), kdl
(the printer-language installer, always copied).
Every file a package installs is one the device-report tool or the installer
reads: see PACKAGES.
"""
import argparse
import gzip
import io
import json
import os
import plistlib
import random
import shutil
import stat
import subprocess
import sys
import tarfile
import tempfile
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "printer"))
import identity  # noqa: E402  (the testbed printer's identity)

MODEL = identity.load()["ModelName"]  # "TJ-4520W Series"


def model_prefix(model):
    """The model's driver-folder name: the text before the character that precedes
    the first "series" (any case); the whole name when there is none."""
    at = model.lower().find("series")
    return model[:at - 1] if at > 0 else model


PREFIX = model_prefix(MODEL)


def info_plist(identifier, version, name):
    return plistlib.dumps({"CFBundleIdentifier": identifier, "CFBundleName": name,
                           "CFBundleShortVersionString": version, "CFBundleVersion": version})


# Package file name -> (Debian package, version, {installed path: bytes}).
def packages():
    twain = "Library/Image Capture/TWAIN Data Sources/Velmora%s.ds/Contents/Info.plist" % MODEL.replace(" ", "")
    return {
        # The driver's Version.plist writes its version in three parts, as the
        # installed-version check expects for the offer V3.10.
        "Printer Driver": ("velmora-printer-driver", "3.10", {
            "Library/Printers/Velmora/%s/Version.plist" % PREFIX:
                info_plist("com.velmora.driver." + PREFIX, "3.10.00", PREFIX + " driver"),
            "Library/Printers/PPDs/Contents/Resources/Velmora %s.ppd" % MODEL:
                ('*PPD-Adobe: "4.3"\n*ModelName: "Velmora %s"\n' % MODEL).encode(),
        }),
        "Quorrel": ("velmora-quorrel", "1.02", {
            "Library/Application Support/Velmora/Quorrel/Quorrel.app/Contents/Info.plist":
                info_plist("com.velmora.Quorrel", "1.02", "Quorrel"),
            twain: info_plist("com.velmora.twain", "1.02", "Velmora TWAIN"),
        }),
        "ICDM": ("velmora-icdm", "1.02", {
            "Library/Image Capture/Devices/Velmora Scanner.app/Contents/Info.plist":
                info_plist("com.velmora.icdm", "1.02", "Velmora Scanner"),
            "Applications/Velmora/Veyra.app/Contents/Info.plist": info_plist("com.velmora.Veyra", "1.02", "Veyra"),
        }),
        "Scrivane": ("velmora-scrivane", "1.10", {
            "Applications/Velmora/Velmora Scrivane.app/Contents/Info.plist":
                info_plist("com.velmora.Scrivane", "1.10", "Velmora Scrivane"),
        }),
        "Uninstaller": ("velmora-uninstaller", "1.0", {
            "Applications/Velmora/Printer Software Uninstaller.app/Contents/Info.plist":
                info_plist("com.velmora.Uninstaller", "1.0", "Printer Software Uninstaller"),
        }),
    }


def pelluce():
    return {"Pelluce.app/Contents/Info.plist": info_plist("com.velmora.Pelluce", "2.0", "Pelluce"),
            "Pelluce.app/Contents/MacOS/Pelluce": b"#!/bin/sh\necho Pelluce\n"}


COMPONENTS = {
    "driver": {"kind": "driver", "type": "Print Driver", "version": "V3.10", "archive": "PrinterDriver.zip",
               "packages": {"Printer Driver.pkg": "Printer Driver", "Uninstaller.pkg": "Uninstaller"}},
    "scanner": {"kind": "driver", "type": "Scan Driver", "version": "V1.02", "archive": "ScannerDriver.cpio.gz",
                "packages": {"Scanner/Packages/Quorrel.pkg": "Quorrel", "Scanner/Packages/ICDM.pkg": "ICDM",
                             "Scanner/Uninstaller.pkg": "Uninstaller"}},
    "scrivane": {"kind": "application", "type": "Scrivane", "version": "V1.10", "archive": "Scrivane.zip",
                 "packages": {"Scrivane/Scrivane.pkg": "Scrivane"}},
    "pellucid": {"kind": "application", "type": "Pellucid", "version": "V2.0", "archive": "Pellucid.zip",
                 "packages": {}, "files": pelluce()},
    # Layouts for tests: three packages in one archive, nothing to install,
    # a package beside a meta-package, the printer-language installer.
    "bundle": {"kind": "driver", "type": "Print Driver", "version": "V3.10", "archive": "Bundle.zip",
               "packages": {"Printer Driver.pkg": "Printer Driver", "Scrivane.pkg": "Scrivane",
                            "Quorrel.pkg": "Quorrel"}},
    "readme": {"kind": "application", "type": "Orvanta", "version": "V1.0", "archive": "Readme.zip",
               "packages": {}, "files": {"Readme/README": b"Nothing to install here.\n",
                                         "Readme/Notes.txt": b"Notes\n"}},
    "suite": {"kind": "driver", "type": "Print Driver", "version": "V3.10", "archive": "Suite.zip",
              "packages": {"Suite/Printer Driver.pkg": "Printer Driver"},
              "files": {"Suite/Extras.mpkg/Contents/Info.plist": info_plist("com.velmora.Extras", "1.0", "Extras")}},
    "kdl": {"kind": "application", "type": "PC fax Utility", "version": "V1.0", "archive": "KDL.zip",
            "packages": {}, "files": {"KDL/Velmora KDL2 Installer": b"#!/bin/sh\necho KDL2\n"}},
}
# What "--broken" replaces: the component's first installable package.
BROKEN_TARGET = {"driver": "Printer Driver.pkg", "scanner": "Scanner/Packages/Quorrel.pkg",
                 "scrivane": "Scrivane/Scrivane.pkg", "bundle": "Scrivane.pkg", "suite": "Suite/Printer Driver.pkg"}


def run(args, **kwargs):
    result = subprocess.run(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            **kwargs)
    if result.returncode != 0:
        sys.exit("make-components: %s failed:\n%s" % (args[0], result.stdout.decode(errors="replace")))


def build_package(name, out, version=None):
    package, default_version, files = packages()[name]
    version = version or default_version
    with tempfile.TemporaryDirectory(prefix="vf-package-") as tree:
        os.chmod(tree, 0o755)
        os.makedirs(os.path.join(tree, "DEBIAN"))
        with open(os.path.join(tree, "DEBIAN", "control"), "w") as f:
            f.write("Package: %s\nVersion: %s\nArchitecture: all\nMaintainer: Velmora <support@velmora.example>\n"
                    "Section: misc\nPriority: optional\nDescription: Velmora %s\n" % (package, version, name))
        for path, data in files.items():
            full = os.path.join(tree, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "wb") as f:
                f.write(data)
        for folder, dirs, names in os.walk(tree):
            for d in dirs:
                os.chmod(os.path.join(folder, d), 0o755)
            for n in names:
                os.chmod(os.path.join(folder, n), 0o644)
        run(["dpkg-deb", "--root-owner-group", "-Zgzip", "--build", tree, out])


def component_tree(component, root, broken):
    spec = COMPONENTS[component]
    for path, package in spec["packages"].items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        if broken and path == BROKEN_TARGET.get(component):
            with open(full, "wb") as f:
                f.write(b"this is not a Debian package\n")
        else:
            build_package(package, full)
    for path, data in spec.get("files", {}).items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)
        os.chmod(full, 0o755 if data.startswith(b"#!") else 0o644)


def relative_files(root):
    """Every folder and file under root, parents first, sorted."""
    out = []
    for folder, dirs, names in os.walk(root):
        dirs.sort()
        rel = os.path.relpath(folder, root)
        if rel != ".":
            out.append(rel)
        out.extend(os.path.normpath(os.path.join(rel, n)) for n in sorted(names))
    return out


def make_archive(component, out, broken):
    with tempfile.TemporaryDirectory(prefix="vf-component-") as root:
        component_tree(component, root, broken)
        if out.endswith(".zip"):
            run(["zip", "-q", "-r", "-X", os.path.abspath(out)] + sorted(os.listdir(root)), cwd=root)
        else:
            listing = "\n".join(relative_files(root)) + "\n"
            result = subprocess.run(["cpio", "-o", "-H", "newc", "--quiet"], cwd=root, input=listing.encode(),
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            if result.returncode != 0:
                sys.exit("make-components: cpio failed: %s" % result.stderr.decode(errors="replace"))
            with gzip.open(out, "wb") as f:
                f.write(result.stdout)


def catalogue(components, files, sale_model):
    from xml.sax.saxutils import escape
    drivers, applications = [], []
    for name in components:
        spec = COMPONENTS[name]
        size = os.path.getsize(os.path.join(files, spec["archive"]))
        tag = "DRIVER" if spec["kind"] == "driver" else "APPLICATION"
        row = ("<%s><TYPE>%s</TYPE><VERSION>%s</VERSION><SIZE>%d</SIZE><LOCATION>@SERVICE@/files/%s</LOCATION>"
               "<OSINFO type=\"Mac\" CDOperSystem=\"1\">10.5,10.6,10.7</OSINFO></%s>"
               % (tag, escape(spec["type"]), escape(spec["version"]), size, spec["archive"], tag))
        (drivers if tag == "DRIVER" else applications).append(row)
    return ('<?xml version="1.0" encoding="UTF-8"?><DATA><SALE_MODEL>%s</SALE_MODEL><DRIVERS>%s</DRIVERS>'
            '<APPLICATIONS>%s</APPLICATIONS></DATA>' % (escape(sale_model), "".join(drivers), "".join(applications)))


CUSTOMER_ID = "VC-000042"


def customer_id_answer(mode):
    if mode == "marker":
        return {"body": '<?xml version="1.0" encoding="utf-8"?><CustomerInfo><CustomerID id="%s"></CustomerID>'
                        '</CustomerInfo>' % CUSTOMER_ID, "headers": [["Content-Type", "text/xml; charset=utf-8"]]}
    if mode == "none":
        return {"body": '<?xml version="1.0" encoding="utf-8"?><CustomerInfo></CustomerInfo>',
                "headers": [["Content-Type", "text/xml; charset=utf-8"]]}
    if mode == "500":
        return {"status": 500, "body": "<html><body>Server Error</body></html>",
                "headers": [["Content-Type", "text/html"]]}
    if mode == "silent":
        return {"silent": True}
    sys.exit("make-components: unknown customer-id mode %r" % mode)


def service(options):
    out = options.out
    files = os.path.join(out, "files")
    os.makedirs(files, exist_ok=True)
    components = [c for c in options.components.split(",") if c]
    order = [c for c in (options.order or options.components).split(",") if c]
    for name in components + order:
        if name not in COMPONENTS:
            sys.exit("make-components: unknown component %r" % name)
    if sorted(order) != sorted(components):
        sys.exit("make-components: --order must name the components once each")
    for name in components:
        make_archive(name, os.path.join(files, COMPONENTS[name]["archive"]), options.broken == name)
    text = catalogue(components, files, MODEL)
    with open(os.path.join(out, "catalogue.xml"), "w", encoding="utf-8") as f:
        f.write(text)
    routes = [
        {"server": "service", "path": "/TS/GetDownloadList.aspx",
         "answer": {"body": text, "headers": [["Content-Type", "text/xml; charset=utf-8"]]}},
        {"server": "service", "path": "/TS/GetCustomerID.aspx", "answer": customer_id_answer(options.customer_id)},
    ]
    if options.hold and options.hold not in components:
        sys.exit("make-components: --hold names %r, which is not among the components" % options.hold)
    if options.hold and not (options.held and options.release):
        sys.exit("make-components: --hold needs --held and --release")
    previous = None
    for name in order:
        archive = COMPONENTS[name]["archive"]
        path = os.path.join(files, archive)
        answer = {"file": path, "headers": [["Content-Type", "application/octet-stream"]]}
        if previous is None:
            answer["delay"] = options.delay_start
        else:
            answer.update({"after": "/files/" + previous, "delay": options.delay_step})
        if name == options.hold:
            answer["pause"] = {"after": os.path.getsize(path) * 2 // 5, "heldFile": options.held,
                               "releaseFile": options.release, "max": 30}
        routes.append({"server": "service", "path": "/files/" + archive, "answer": answer})
        previous = archive
    table = {"files": files, "recordBodies": True, "routes": routes}
    with open(os.path.join(out, "table.json"), "w") as f:
        json.dump(table, f, indent=1)


# ---------------------------------------------------------------- hostile archives

def tar_bytes(entries, **options):
    """entries: (name, type, data, link target or (major, minor), mode); a gzip-less
    pax archive (names that are not UTF-8 given as surrogate escapes)."""
    buffer = io.BytesIO()
    options.setdefault("format", tarfile.PAX_FORMAT)
    with tarfile.open(fileobj=buffer, mode="w", errors="surrogateescape", **options) as tar:
        for name, kind, payload, mode in entries:
            info = tarfile.TarInfo(name)
            info.mode = mode
            info.mtime = 1700000000
            if kind == "file":
                info.size = len(payload)
                tar.addfile(info, io.BytesIO(payload))
            elif kind == "dir":
                info.type = tarfile.DIRTYPE
                tar.addfile(info)
            elif kind == "symlink":
                info.type = tarfile.SYMTYPE
                info.linkname = payload
                tar.addfile(info)
            elif kind == "hardlink":
                info.type = tarfile.LNKTYPE
                info.linkname = payload
                tar.addfile(info)
            elif kind in ("char", "block"):
                info.type = tarfile.CHRTYPE if kind == "char" else tarfile.BLKTYPE
                info.devmajor, info.devminor = payload
                tar.addfile(info)
            elif kind == "fifo":
                info.type = tarfile.FIFOTYPE
                tar.addfile(info)
    return buffer.getvalue()


def zip_bytes(entries, utf8_flag=False):
    """entries: (name, data, mode); a name given as bytes is stored as those bytes,
    without zip's UTF-8 flag unless `utf8_flag`."""
    buffer = io.BytesIO()
    raw = {}
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data, mode in entries:
            if isinstance(name, bytes):
                # zipfile writes str names only: a placeholder of the same
                # length, replaced afterwards in both headers.
                placeholder = ("#%d#" % len(raw)).ljust(len(name), "#")
                raw[placeholder.encode()] = name
                name = placeholder
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 2, 3, 4, 6))
            info.external_attr = (mode & 0xFFFF) << 16
            info.create_system = 3
            info.compress_type = zipfile.ZIP_DEFLATED
            if utf8_flag:
                info.flag_bits |= 0x800
            z.writestr(info, data)
    data = buffer.getvalue()
    for placeholder, name in raw.items():
        data = data.replace(placeholder, name)
    return data


def bsdtar_bytes(fmt, tree=None, mtree=None):
    """An archive made by bsdtar in format `fmt`: of the folder `tree`, or of the
    entries of an mtree text (which needs no file on disk for special ones)."""
    with tempfile.TemporaryDirectory(prefix="vf-hostile-") as work:
        out = os.path.join(work, "archive")
        if mtree is not None:
            with open(os.path.join(work, "data"), "wb") as f:
                f.write(b"data\n")
            with open(os.path.join(work, "spec"), "w") as f:
                f.write("#mtree\n" + mtree)
            args = ["bsdtar", "--format", fmt, "-cf", out, "@spec"]
            cwd = work
        else:
            args = ["bsdtar", "--format", fmt, "-cf", out, "-C", tree, "."]
            cwd = None
        run(args, cwd=cwd)
        with open(out, "rb") as f:
            return f.read()


def fifo_and_socket_tree(root):
    """A folder holding a FIFO, a socket and a file, as bsdtar finds them on disk."""
    import socket
    os.mkfifo(os.path.join(root, "fifo"))
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(os.path.join(root, "socket"))
    listener.close()
    with open(os.path.join(root, "ok.txt"), "wb") as f:
        f.write(b"ok\n")


def hostile(out):
    os.makedirs(out, exist_ok=True)
    reg = stat.S_IFREG
    archives = {
        "dotdot.tar": tar_bytes([("ok.txt", "file", b"ok\n", 0o644), ("../x", "file", b"escaped\n", 0o644)]),
        "absolute.tar": tar_bytes([("ok.txt", "file", b"ok\n", 0o644), ("/abs", "file", b"escaped\n", 0o644)]),
        "inner-dotdot.tar": tar_bytes([("a/", "dir", b"", 0o755), ("a/../../x", "file", b"escaped\n", 0o644),
                                       ("ok.txt", "file", b"ok\n", 0o644)]),
        "link-out.tar": tar_bytes([("out", "symlink", "../outside", 0o777),
                                   ("out/x", "file", b"through the link\n", 0o644),
                                   ("ok.txt", "file", b"ok\n", 0o644)]),
        "link-abs.tar": tar_bytes([("etc", "symlink", "/etc", 0o777), ("etc/velmora-x", "file", b"x\n", 0o644)]),
        "hardlink-out.tar": tar_bytes([("ok.txt", "file", b"ok\n", 0o644),
                                       ("hard", "hardlink", "../outside/target", 0o644)]),
        "hardlink-abs.tar": tar_bytes([("hard", "hardlink", "/etc/passwd", 0o644)]),
        "setuid.tar": tar_bytes([("tool", "file", b"#!/bin/sh\n", 0o4755), ("shared", "dir", b"", 0o3777),
                                 ("group", "file", b"g\n", 0o2755)]),
        "macosx.zip": zip_bytes([("Printer Driver.pkg", b"package\n", reg | 0o644),
                                 ("__MACOSX/._Printer Driver.pkg", b"resource fork\n", reg | 0o644),
                                 ("._Uninstaller.pkg", b"resource fork\n", reg | 0o644),
                                 ("Folder/._inner", b"resource fork\n", reg | 0o644),
                                 ("Folder/kept.txt", b"kept\n", reg | 0o644)]),
        "empty-name.tar": tar_bytes([("ok.txt", "file", b"ok\n", 0o644), ("./", "dir", b"", 0o755)]),
    }
    noise = random.Random(7)
    whole = zip_bytes([("a.txt", b"a\n", reg | 0o644), ("Printer Driver.pkg", noise.randbytes(20000), reg | 0o644),
                       ("b.txt", noise.randbytes(3000), reg | 0o644)])
    archives["truncated.zip"] = whole[:len(whole) // 2]
    good = tar_bytes([("dir/", "dir", b"", 0o755), ("dir/a.txt", "file", b"a" * 100, 0o644),
                      ("dir/b.bin", "file", noise.randbytes(200000), 0o644)])
    archives["truncated.tar.gz"] = gzip.compress(good)[:-20000]

    # Device nodes, FIFOs and sockets: never made, whoever unpacks.
    archives["devices.tar"] = tar_bytes([("dev/", "dir", b"", 0o755), ("dev/tty", "char", (5, 0), 0o666),
                                         ("disk", "block", (8, 0), 0o660), ("fifo", "fifo", b"", 0o644),
                                         ("hard", "hardlink", "dev/tty", 0o666), ("ok.txt", "file", b"ok\n", 0o644)])
    archives["devices.cpio"] = bsdtar_bytes("newc", mtree="./ok.txt type=file mode=0644 contents=data\n"
                                                          "./tty type=char mode=0666 device=native,5,0\n"
                                                          "./disk type=block mode=0660 device=native,8,0\n"
                                                          "./fifo type=fifo mode=0644\n")
    with tempfile.TemporaryDirectory(prefix="vf-hostile-") as tree:
        fifo_and_socket_tree(tree)
        archives["fifo-socket.cpio"] = bsdtar_bytes("newc", tree=tree)
    archives["devices.zip"] = zip_bytes([("tty", b"", stat.S_IFCHR | 0o666), ("disk", b"", stat.S_IFBLK | 0o660),
                                         ("socket", b"", stat.S_IFSOCK | 0o755), ("ok.txt", b"ok\n", reg | 0o644)])

    # Names: UTF-8 whatever the locale; anything else refused, never mangled.
    resume = "r\u00e9sum\u00e9 notes.txt"
    archives["names.zip"] = zip_bytes([(resume, b"utf-8\n", reg | 0o644), (b"caf\x82.txt", b"cp437\n", reg | 0o644),
                                       ("ok.txt", b"ok\n", reg | 0o644)])
    archives["names-bad-utf8-flag.zip"] = zip_bytes([(b"\xff\xfe.txt", b"bad\n", reg | 0o644),
                                                     (resume.encode(), b"utf-8\n", reg | 0o644)], utf8_flag=True)
    archives["names.tar"] = tar_bytes([(resume, "file", b"utf-8\n", 0o644),
                                       (os.fsdecode(b"caf\xe9.txt"), "file", b"latin-1\n", 0o644),
                                       (os.fsdecode(b"a\xc0\xafb.txt"), "file", b"overlong\n", 0o644),
                                       (os.fsdecode(b"ed\xed\xa0\x80.txt"), "file", b"surrogate\n", 0o644),
                                       ("link", "symlink", os.fsdecode(b"caf\xe9.txt"), 0o777)])
    archives["names-latin1.tar"] = tar_bytes([("caf\u00e9.txt", "file", b"latin-1\n", 0o644),
                                              ("ok.txt", "file", b"ok\n", 0o644)],
                                             format=tarfile.GNU_FORMAT, encoding="latin-1")
    archives["names.cpio"] = bsdtar_bytes("newc", mtree="./r\\303\\251sum\\303\\251\\040notes.txt type=file "
                                                        "mode=0644 contents=data\n"
                                                        "./caf\\351.txt type=file mode=0644 contents=data\n")

    # Links stay inside: a ".." may only lead a target, no higher than the folder.
    archives["links.tar"] = tar_bytes([("a/b/", "dir", b"", 0o755), ("ok.txt", "file", b"ok\n", 0o644),
                                       ("a/b/up", "symlink", "../../ok.txt", 0o777),
                                       ("a/b/here", "symlink", "./.", 0o777),
                                       ("a/out", "symlink", "../../outside/target", 0o777),
                                       ("a/through", "symlink", "b/here/../../..", 0o777),
                                       ("a/empty", "symlink", "", 0o777)])

    # Folders whose modes would lock their owner out.
    archives["locked.tar"] = tar_bytes([("none/", "dir", b"", 0o000), ("none/a.txt", "file", b"a\n", 0o644),
                                        ("late/b.txt", "file", b"b\n", 0o644), ("late/", "dir", b"", 0o500),
                                        ("readonly/", "dir", b"", 0o555), ("readonly/sub/", "dir", b"", 0o000),
                                        ("readonly/sub/c.txt", "file", b"c\n", 0o444)])
    archives["locked.zip"] = zip_bytes([("none/", b"", stat.S_IFDIR | 0o000), ("none/a.txt", b"a\n", reg | 0o644),
                                        ("readonly/", b"", stat.S_IFDIR | 0o555), ("readonly/c.txt", b"c\n", reg | 0o444)])

    # Archives that unpack to far more than 200 times their size.
    zeros = bytes(50 << 20)
    archives["bomb.zip"] = zip_bytes([("ok.txt", b"ok\n", reg | 0o644), ("zeros.bin", zeros, reg | 0o644)])
    archives["bomb-many.tar.gz"] = gzip.compress(tar_bytes(
        [("ok.txt", "file", b"ok\n", 0o644)] +
        [("part-%02d.bin" % i, "file", bytes(2 << 20), 0o644) for i in range(16)]), 9)
    with tempfile.TemporaryDirectory(prefix="vf-hostile-") as tree:
        with open(os.path.join(tree, "sparse.bin"), "wb") as f:
            f.truncate(1 << 30)
            f.seek((1 << 30) - 1)
            f.write(b"x")
        archives["bomb-sparse.tar"] = bsdtar_bytes("pax", tree=tree)

    for name, data in archives.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


def main():
    parser = argparse.ArgumentParser(description="The maker's components for tests and the demo")
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("package")
    p.add_argument("name", choices=sorted(packages()))
    p.add_argument("out")
    p.add_argument("--version")
    s = sub.add_parser("service")
    s.add_argument("out")
    s.add_argument("--components", default="driver,scanner,scrivane,pellucid")
    s.add_argument("--order")
    s.add_argument("--customer-id", default="marker", choices=["marker", "none", "500", "silent"])
    s.add_argument("--broken", choices=sorted(BROKEN_TARGET))
    s.add_argument("--delay-step", type=float, default=0.6)
    s.add_argument("--delay-start", type=float, default=0.0)
    s.add_argument("--hold", choices=sorted(COMPONENTS))
    s.add_argument("--held")
    s.add_argument("--release")
    h = sub.add_parser("hostile")
    h.add_argument("out")
    options = parser.parse_args()
    if options.command == "package":
        build_package(options.name, options.out, options.version)
    elif options.command == "service":
        service(options)
    else:
        hostile(options.out)


if __name__ == "__main__":
    main()
