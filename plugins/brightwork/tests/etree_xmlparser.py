#!/usr/bin/python3
"""The settings XML reader's results computed independently with xml.etree, for
the tests: reads a JSON list of {"kind": "status"|"localization", "text": ...}
on standard input and prints a JSON list of results: "refused" for a document
that does not parse, null for no result, else the dictionary (status) or the
list of dictionaries (localization).

Rules: white-space-only texts are no nodes; a node's string is an element's
tag or a text; look-ups by name see elements only; values of "current"
attributes are unescaped once more (& " < > ' in that order).
"""
import json
import sys
import xml.etree.ElementTree as ET

ENTITIES = [("&amp;", "&"), ("&quot;", '"'), ("&lt;", "<"), ("&gt;", ">"), ("&apos;", "'")]


def unescape(text):
    for entity, plain in ENTITIES:
        text = text.replace(entity, plain)
    return text


def first(root, name):
    for element in root.iter():
        if element.tag == name:
            return element
    return None


def status(root):
    result = {}
    version = first(root, "OLVVersion")
    if version is not None and version.attrib:
        name, value = next(iter(version.attrib.items()))
        if name == "current":
            result["OLVVersion"] = unescape(value)
    information = first(root, "INFORMATION")
    if information is None:
        return result or None
    for child in information:
        for name, value in child.attrib.items():
            if name == "current":
                result[child.tag] = unescape(value)
        for grandchild in child:
            for name, value in grandchild.attrib.items():
                if name == "current":
                    result[grandchild.tag] = unescape(value)
    return result or None


def nodes(element):
    """The element's child nodes in order: texts (not blank) and elements."""
    out = []
    if element.text and element.text.strip(" \t\r\n"):
        out.append(element.text)
    for child in element:
        out.append(child)
        if child.tail and child.tail.strip(" \t\r\n"):
            out.append(child.tail)
    return out


def string(node):
    return node if isinstance(node, str) else node.tag


def localization(root):
    if root.tag != "DATA":
        return None
    messages = []
    for group in nodes(root):
        entries = [] if isinstance(group, str) else nodes(group)
        for entry in entries:
            message = {string(group): string(entry)}
            for field in ([] if isinstance(entry, str) else nodes(entry)):
                inner = [] if isinstance(field, str) else nodes(field)
                if inner:
                    message[string(field)] = string(inner[0])
            messages.append(message)
    return messages


def main():
    out = []
    for case in json.load(sys.stdin):
        data = case["text"].encode(case.get("encoding", "utf-8"))
        try:
            root = ET.fromstring(data)
        except ET.ParseError:
            out.append("refused")
            continue
        out.append(status(root) if case["kind"] == "status" else localization(root))
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main()
