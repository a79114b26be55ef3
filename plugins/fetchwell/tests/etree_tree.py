#!/usr/bin/python3
"""For each XML file named: whether Python's xml.etree (expat) accepts it, and
the tree of nested dictionaries it stands for, written as an XML property list.

    etree_tree.py OUT.plist FILE...

OUT.plist holds an array with one dictionary per file: {"accepted": bool,
"tree": {...}} (the tree only when accepted). The tree of an element holds its
attributes, its children under their names (a repeated name becomes an array in
document order) and, for an element without children, its text under "text"
when it has any. Meant for documents without indentation or mixed content.
"""
import plistlib
import sys
import xml.etree.ElementTree as ET


def tree_of(element):
    node = dict(element.attrib)
    for child in element:
        value = tree_of(child)
        if child.tag in node:
            if isinstance(node[child.tag], list):
                node[child.tag].append(value)
            else:
                node[child.tag] = [node[child.tag], value]
        else:
            node[child.tag] = value
    if len(element) == 0 and element.text:
        node["text"] = element.text
    return node


def main():
    results = []
    for path in sys.argv[2:]:
        with open(path, "rb") as f:
            data = f.read()
        try:
            root = ET.fromstring(data)
        except ET.ParseError:
            results.append({"accepted": False})
            continue
        results.append({"accepted": True, "tree": {root.tag: tree_of(root)}})
    with open(sys.argv[1], "wb") as f:
        plistlib.dump(results, f, sort_keys=False)


if __name__ == "__main__":
    main()
