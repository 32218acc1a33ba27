#!/usr/bin/env python3
"""Reads the component status document that the real uninstaller wrote when started by the delivered launcher:
one entry per component of the delivered specification, each a name and an installed flag.

check_status.py DEFAULT_PREFIX NAME      (the file C:\\NAME of $WINEPREFIX, else of DEFAULT_PREFIX)
"""
import json
import os
import sys


def main():
    prefix = os.environ.get("WINEPREFIX") or sys.argv[1]
    with open(os.path.join(prefix, "drive_c", sys.argv[2]), encoding="utf-8") as f:
        document = json.load(f)
    components = document["components"]
    assert sorted(c["name"] for c in components) == ["Pellandor", "agentCore"], components
    assert all(isinstance(c["installed"], bool) for c in components), components
    print("status ok:", components)


if __name__ == "__main__":
    main()
