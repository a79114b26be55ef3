#!/usr/bin/python3
"""For each query given as an argument, prints what urllib.parse.parse_qsl finds
in it: one "name=value" line per pair (UTF-8, blanks kept), then a line "--"."""
import sys
import urllib.parse

for query in sys.argv[1:]:
    for name, value in urllib.parse.parse_qsl(query, keep_blank_values=True, errors="strict"):
        sys.stdout.write("%s=%s\n" % (name, value))
    sys.stdout.write("--\n")
