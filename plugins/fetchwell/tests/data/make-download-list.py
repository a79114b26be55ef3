#!/usr/bin/python3
"""Writes a download list as the maker's service answers it: no indentation,
DATA > SALE_MODEL, DRIVERS/DRIVER*, APPLICATIONS/APPLICATION*.

    make-download-list.py --out FILE [--files DIR] [--base URL] [--sale-model TEXT]
                          [--encoding utf-8|latin-1] [--no-declaration] ROW...

ROW is "KIND|TYPE|VERSION|ARCHIVE|OSLIST[|FAMILY[|CDCODE]]" with KIND "driver"
or "application"; FAMILY defaults to "Mac", CDCODE to "1". SIZE is the size of
DIR/ARCHIVE (the real archive the row offers); "ARCHIVE@N" gives N for an
archive that is not at hand. LOCATION is BASE/ARCHIVE with the name
percent-escaped (BASE defaults to "@SERVICE@/files", which the simulated
service replaces with its own address). An empty field leaves its element out.
"""
import argparse
import os
import sys
import urllib.parse
from xml.sax.saxutils import escape, quoteattr


def row_xml(kind, fields, files, base):
    fields = fields + [""] * (7 - len(fields))
    _, type_text, version, archive, oslist, family, cdcode = fields[:7]
    family = family or "Mac"
    cdcode = cdcode or "1"
    name, _, size = archive.partition("@")
    if name and not size:
        if not files:
            sys.exit("make-download-list: %s: no --files folder for its size" % name)
        size = str(os.path.getsize(os.path.join(files, name)))
    tag = "DRIVER" if kind == "driver" else "APPLICATION"
    out = "<%s>" % tag
    if type_text:
        out += "<TYPE>%s</TYPE>" % escape(type_text)
    if version:
        out += "<VERSION>%s</VERSION>" % escape(version)
    if name:
        out += "<SIZE>%s</SIZE>" % size
        out += "<LOCATION>%s</LOCATION>" % escape(base + "/" + urllib.parse.quote(name))
    out += "<OSINFO type=%s CDOperSystem=%s>%s</OSINFO>" % (quoteattr(family), quoteattr(cdcode), escape(oslist))
    return out + "</%s>" % tag


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("--files")
    parser.add_argument("--base", default="@SERVICE@/files")
    parser.add_argument("--sale-model")
    parser.add_argument("--encoding", default="utf-8", choices=["utf-8", "latin-1"])
    parser.add_argument("--no-declaration", action="store_true")
    parser.add_argument("rows", nargs="*")
    options = parser.parse_args()

    drivers, applications = [], []
    for spec in options.rows:
        fields = spec.split("|")
        if fields[0] not in ("driver", "application"):
            sys.exit("make-download-list: %r: KIND must be driver or application" % spec)
        (drivers if fields[0] == "driver" else applications).append(
            row_xml(fields[0], fields, options.files, options.base))

    text = ""
    if not options.no_declaration:
        text += '<?xml version="1.0" encoding="%s"?>' % ("UTF-8" if options.encoding == "utf-8" else "ISO-8859-1")
    text += "<DATA>"
    if options.sale_model is not None:
        text += "<SALE_MODEL>%s</SALE_MODEL>" % escape(options.sale_model)
    text += "<DRIVERS>" + "".join(drivers) + "</DRIVERS>"
    text += "<APPLICATIONS>" + "".join(applications) + "</APPLICATIONS>"
    text += "</DATA>"
    with open(options.out + ".part", "wb") as f:
        f.write(text.encode(options.encoding))
    os.replace(options.out + ".part", options.out)


if __name__ == "__main__":
    main()
