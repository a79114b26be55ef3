#!/usr/bin/python3
"""Writes property lists under a folder with plistlib, as installed software
would have them.

    write_plists.py ROOT PATH=VERSION ...

Each PATH (relative to ROOT) gets a dictionary with CFBundleShortVersionString
VERSION; a VERSION of "-" writes the dictionary without that key, and
"ProductVersion:X" writes {"ProductVersion": X} (SystemVersion.plist). Missing
folders are made.
"""
import os
import plistlib
import sys


def main():
    root = sys.argv[1]
    for spec in sys.argv[2:]:
        path, _, version = spec.partition("=")
        full = os.path.join(root, path.lstrip("/"))
        os.makedirs(os.path.dirname(full), exist_ok=True)
        if version == "-":
            content = {"CFBundleName": "component"}
        elif version.startswith("ProductVersion:"):
            content = {"ProductName": "Mac OS X", "ProductVersion": version[len("ProductVersion:"):]}
        else:
            content = {"CFBundleName": "component", "CFBundleShortVersionString": version}
        with open(full, "wb") as f:
            plistlib.dump(content, f)


if __name__ == "__main__":
    main()
