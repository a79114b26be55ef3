"""The simulated printer's identity (identity.plist and the report XML beside it),
for the testbed's Python peers and scripts."""
import os
import plistlib

HERE = os.path.dirname(os.path.abspath(__file__))


def load(path=None):
    """The identity as a dictionary; 'ReportXML' holds the report's bytes."""
    path = path or os.environ.get("VF_PRINTER_IDENTITY") or os.path.join(HERE, "identity.plist")
    with open(path, "rb") as f:
        identity = plistlib.load(f)
    with open(os.path.join(os.path.dirname(path), identity["ReportXMLFile"]), "rb") as f:
        identity["ReportXML"] = f.read()
    return identity


if __name__ == "__main__":
    import sys
    ident = load()
    key = sys.argv[1] if len(sys.argv) > 1 else None
    if key:
        value = ident[key]
        sys.stdout.write(value.decode() if isinstance(value, bytes) else str(value))
    else:
        for k, v in ident.items():
            if k != "ReportXML":
                print(f"{k}: {v}")
