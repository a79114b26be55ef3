#!/usr/bin/python3
"""Writes the test agent's configuration to standard output: snmpd.conf.in and objects.in
filled in from the printer identity, as SnmpdFixture does for the tests.

usage: snmpd_conf.py WORKDIR AGENTADDRESS [--sysname T] [--sysdescr T] [--syslocation T]
                     [--engine LINE] [--no-printer-mib] [--real-interfaces] [--hide OID]...
"""
import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "printer"))
import identity  # noqa: E402

MAX_LINE = 1022  # the longest configuration line snmpd reads whole


def text_object(text):
    if any(c in '"\\' or ord(c) < 0x20 or ord(c) > 0x7E for c in text):
        return hex_object(text.encode())
    return ("octet_str", '"' + text + '"')


def hex_object(data):
    return ("octet_str", "0x" + data.hex() if data else '""')


def under(oid, prefix):
    return oid == prefix or oid.startswith(prefix + ".")


def configuration(workdir, agentaddress, ident, sysname=None, sysdescr=None, syslocation=None,
                  engine="engineID fixtureengine01", printer_mib=True, real_interfaces=False, extra="", hidden=()):
    with open(os.path.join(HERE, "snmpd.conf.in")) as f:
        conf = f.read()
    lines = []
    seen = set()
    with open(os.path.join(HERE, "objects.in")) as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            parts = line.split(None, 2)
            oid, kind, value = parts[0], parts[1], parts[2] if len(parts) > 2 else ""
            if len(value) > 2 and value.startswith("@") and value.endswith("@"):
                key = value[1:-1]
                if key.endswith(":hex"):
                    kind, value = hex_object(bytes.fromhex(''.join(c for c in ident[key[:-4]] if c in "0123456789abcdefABCDEF")))
                else:
                    kind, value = text_object(ident[key])
            oid = oid if oid.startswith(".") else "." + oid
            if oid in seen:
                raise SystemExit("objects.in serves %s twice" % oid)
            seen.add(oid)
            if not printer_mib and under(oid, ".1.3.6.1.2.1.43"):
                continue
            if real_interfaces and under(oid, ".1.3.6.1.2.1.2.2"):
                continue
            text = "override %s %s" % (oid, kind) + (" " + value if value else "")
            if len(text) > MAX_LINE:
                raise SystemExit("the object %s is longer than snmpd reads" % oid)
            lines.append(text + "\n")
    values = {
        "@AGENTADDRESS@": agentaddress,
        "@SYSNAME@": ident["ModelName"] if sysname is None else sysname,
        "@SYSDESCR@": ident["SysDescr"] if sysdescr is None else sysdescr,
        "@SYSLOCATION@": ident["Location"] if syslocation is None else syslocation,
        "@ENGINE@": engine,
        "@OBJECTS@\n": "".join(lines),
        "@EXTRA@": extra,
        "@TUNDRAVIEWS@": "".join(["view tundra included .1\n"] +
                                 ["view tundra excluded %s\n" % (o if o.startswith(".") else "." + o)
                                  for o in hidden]) if hidden else "",
        "@TUNDRAVIEW@": " -V tundra" if hidden else "",
        "@WORKDIR@": workdir,
    }
    for key, value in values.items():
        conf = conf.replace(key, value)
    return conf


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("workdir")
    parser.add_argument("agentaddress")
    parser.add_argument("--sysname")
    parser.add_argument("--sysdescr")
    parser.add_argument("--syslocation")
    parser.add_argument("--engine", default="engineID fixtureengine01")
    parser.add_argument("--no-printer-mib", action="store_true")
    parser.add_argument("--real-interfaces", action="store_true")
    parser.add_argument("--hide", action="append", default=[], help="a subtree community tundra does not see")
    args = parser.parse_args()
    sys.stdout.write(configuration(args.workdir, args.agentaddress, identity.load(), args.sysname, args.sysdescr,
                                   args.syslocation, args.engine, not args.no_printer_mib, args.real_interfaces,
                                   hidden=args.hide))


if __name__ == "__main__":
    main()
