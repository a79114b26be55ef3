#!/usr/bin/env python3
"""Archives that test the unpacking's bounds, made by the tests themselves.

usage: unpack_fixtures.py KIND OUT [COUNT [SIZE]]

  (a tar.xz given an OUT ending in ".tar" stays a plain tar)
  folders COUNT      tar.xz of COUNT empty folders
  links COUNT SIZE   tar.xz of COUNT symbolic links whose SIZE-byte targets
                     stay inside the tree
  files COUNT        tar.xz of COUNT empty files
  deep COUNT SIZE    tar.xz of COUNT files, each in a chain of SIZE folders of
                     its own that no entry names
  long COUNT         tar.xz of COUNT empty files in a folder whose name is
                     longer than PATH_MAX
  metadata COUNT     plain newc cpio of COUNT "__MACOSX/._" entries
  folders-cpio COUNT plain newc cpio of COUNT empty folders
  names COUNT SIZE   cpio.gz: a MiB of random bytes, then COUNT "__MACOSX/._"
                     entries with SIZE-byte names
  self-link          newc cpio whose entries d/x and d come again as hard links
                     to themselves, d/x carrying data (as cpio's last link
                     of a file does)
  long-name SIZE     newc cpio of a file whose SIZE-byte name is not UTF-8,
                     then ok.txt
  huge-name SIZE     newc cpio (49 KB) whose entry announces a SIZE-byte name
                     (OUT ending in .gz, .bz2 or .xz: compressed so)
  pair CODEC SHAPE   tar of a.txt and b.bin (64 KiB of random bytes),
                     compressed with CODEC (gz, bz2 or xz) as SHAPE: whole,
                     cut (ends in b.bin's bytes) or members (two members or
                     streams one after the other)
  xz-dictionary      tar.xz whose block asks for a 4 GiB dictionary
  zip-lzma           zip with an entry compressed with LZMA
  zip-records COUNT  zip whose central directory lists COUNT records
"""
import bz2
import gzip
import io
import lzma
import os
import random
import struct
import sys
import tarfile
import zipfile
import zlib


def tar_xz(out, entries):
    """entries: (name, type, link target) with type "dir", "file" or "symlink";
    compressed with xz unless OUT ends in ".tar"."""
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tarfile.GNU_FORMAT) as tar:
        for name, kind, target in entries:
            info = tarfile.TarInfo(name)
            info.mtime = 1700000000
            info.mode = 0o755 if kind == "dir" else 0o644
            if kind == "dir":
                info.type = tarfile.DIRTYPE
            elif kind == "symlink":
                info.type = tarfile.SYMTYPE
                info.linkname = target
            tar.addfile(info)
    data = buffer.getvalue()
    with open(out, "wb") as f:
        f.write(data if out.endswith(".tar") else lzma.compress(data))


def newc(name, mode, data=b"", ino=1, namesize=None, nlink=1):
    name = (name if isinstance(name, bytes) else name.encode()) + b"\0"
    fields = [ino, mode, 0, 0, nlink, 1700000000, len(data), 0, 0, 0, 0,
              len(name) if namesize is None else namesize, 0]
    header = b"070701" + b"".join(b"%08X" % f for f in fields) + name
    header += b"\0" * (-len(header) % 4)
    return header + data + b"\0" * (-len(data) % 4)


def cpio(entries):
    """entries: (name, mode, data); newc, ending with its trailer."""
    parts = [newc(name, mode, data, ino=i + 1) for i, (name, mode, data) in enumerate(entries)]
    parts.append(newc("TRAILER!!!", 0))
    return b"".join(parts)


def xz_dictionary(out):
    """A tar.xz whose block header asks for a 4 GiB - 1 dictionary (CRC mended)."""
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w") as tar:
        info = tarfile.TarInfo("ok.txt")
        info.size = 3
        tar.addfile(info, io.BytesIO(b"ok\n"))
    data = bytearray(lzma.compress(buffer.getvalue(), format=lzma.FORMAT_XZ, check=lzma.CHECK_CRC32,
                                   filters=[{"id": lzma.FILTER_LZMA2, "dict_size": 1 << 20}]))
    start = 12  # the stream header's length
    size = (data[start] + 1) * 4
    header = data[start:start + size]
    flags = header[1]
    at = 2 + (1 if flags & 0x40 else 0) + (1 if flags & 0x80 else 0)
    if flags & 0xC0:
        raise SystemExit("unexpected sizes in the block header")
    assert header[at] == 0x21 and header[at + 1] == 1, "not an LZMA2 filter"
    header[at + 2] = 40  # 4 GiB - 1
    header[size - 4:] = struct.pack("<I", zlib.crc32(bytes(header[:size - 4])))
    data[start:start + size] = header
    with open(out, "wb") as f:
        f.write(bytes(data))


def huge_name(out, size):
    # The stream begins as newc; the header after 124 bytes announces the
    # name (libarchive finds it after the damage before it).
    body = b"070701" + b"Z1" + b"Z" * 116 + newc("a.txt", 0o100644, namesize=size)
    body += b"\0" * (49 * 1024 - len(body))
    if out.endswith(".gz"):
        body = gzip.compress(body)
    elif out.endswith(".bz2"):
        body = bz2.compress(body)
    elif out.endswith(".xz"):
        body = lzma.compress(body)
    with open(out, "wb") as f:
        f.write(body)


def zip_records(out, count):
    """A zip of one stored file, its central directory listing it `count` times."""
    name = b"a.txt"
    local = struct.pack("<4sHHHHHIIIHH", b"PK\x03\x04", 10, 0, 0, 0, 0, 0, 0, 0, len(name), 0) + name
    record = struct.pack("<4sHHHHHHIIIHHHHHII", b"PK\x01\x02", 20, 10, 0, 0, 0, 0, 0, 0, 0, len(name),
                         0, 0, 0, 0, 0o100644 << 16, 0) + name
    directory = record * count
    end = struct.pack("<4sHHHHIIH", b"PK\x05\x06", 0, 0, min(count, 0xFFFF), min(count, 0xFFFF),
                      len(directory), len(local), 0)
    with open(out, "wb") as f:
        f.write(local + directory + end)


def pair(out, codec, shape):
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w") as tar:
        for name, data in (("a.txt", b"a\n"), ("b.bin", random.Random(3).randbytes(64 << 10))):
            info = tarfile.TarInfo(name)
            info.size = len(data)
            info.mtime = 1700000000
            tar.addfile(info, io.BytesIO(data))
    data = buffer.getvalue()
    compress = {"gz": gzip.compress, "bz2": bz2.compress, "xz": lzma.compress}[codec]
    if shape == "whole":
        body = compress(data)
    elif shape == "cut":
        body = compress(data)
        body = body[:len(body) // 2]
    elif shape == "members":
        body = compress(data[:5000]) + compress(data[5000:])
    else:
        raise SystemExit("no shape " + shape)
    with open(out, "wb") as f:
        f.write(body)


def main():
    kind, out = sys.argv[1], sys.argv[2]
    if kind == "pair":
        pair(out, sys.argv[3], sys.argv[4])
        return
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 0
    size = int(sys.argv[4]) if len(sys.argv) > 4 else 0
    if kind == "folders":
        tar_xz(out, [("d%06d/" % i, "dir", "") for i in range(count)])
    elif kind == "links":
        target = ("t/" * size)[:size].rstrip("/") or "t"
        tar_xz(out, [("l%06d" % i, "symlink", target) for i in range(count)])
    elif kind == "files":
        tar_xz(out, [("f%06d" % i, "file", "") for i in range(count)])
    elif kind == "deep":
        tar_xz(out, [("e%06d/" % i + "a/" * size + "f", "file", "") for i in range(count)])
    elif kind == "long":
        folder = "/".join("%02d" % i + "x" * 240 for i in range(20))
        tar_xz(out, [(folder + "/f%06d" % i, "file", "") for i in range(count)])
    elif kind == "metadata":
        with open(out, "wb") as f:
            f.write(cpio([("__MACOSX/._%06d" % i, 0o100644, b"") for i in range(count)]))
    elif kind == "folders-cpio":
        with open(out, "wb") as f:
            f.write(cpio([("d%06d" % i, 0o40755, b"") for i in range(count)]))
    elif kind == "names":
        noise = random.Random(7).randbytes(1 << 20)
        entries = [("noise.bin", 0o100644, noise)]
        entries += [("__MACOSX/._%06d" % i + "n" * (size - 17), 0o100644, b"") for i in range(count)]
        with open(out, "wb") as f:
            f.write(gzip.compress(cpio(entries), 1))
    elif kind == "self-link":
        parts = [newc("d", 0o40755, ino=1, nlink=2), newc("d/x", 0o100644, ino=7, nlink=2),
                 newc("d/x", 0o100644, b"abc", ino=7, nlink=2), newc("d", 0o40755, ino=1, nlink=2),
                 newc("ok.txt", 0o100644, b"ok\n", ino=8), newc("TRAILER!!!", 0)]
        with open(out, "wb") as f:
            f.write(b"".join(parts))
    elif kind == "long-name":
        with open(out, "wb") as f:
            f.write(cpio([(b"\xff" * count, 0o100644, b"x"), ("ok.txt", 0o100644, b"ok\n")]))
    elif kind == "huge-name":
        huge_name(out, count)
    elif kind == "xz-dictionary":
        xz_dictionary(out)
    elif kind == "zip-lzma":
        with zipfile.ZipFile(out, "w", zipfile.ZIP_LZMA) as z:
            z.writestr("a.txt", b"lzma\n" * 100)
    elif kind == "zip-records":
        zip_records(out, count)
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()
