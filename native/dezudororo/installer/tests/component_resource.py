#!/usr/bin/env python3
"""Writes the resource.xml of a custom-DLL core test module into its archive folder. The variant is the end of
the folder's name: "_good" a braced GUID for "app_backup_custom_action_component_guid", "_bad" a text that is
not a GUID; any other folder gets a table without that string.

component_resource.py ARCHIVE_FOLDER
"""
import os
import sys

VALUES = {"good": "{4B8D2F6A-1C3E-4A5B-9D7F-0E2C4A6B8D1F}", "bad": "not-a-guid"}


def main():
    folder = sys.argv[1]
    variant = os.path.basename(folder.rstrip("/")).split("_")[-2]
    value = VALUES.get(variant)
    line = '  <string name="app_backup_custom_action_component_guid">%s</string>\n' % value if value else ""
    with open(os.path.join(folder, "resource.xml"), "w", encoding="utf-8") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<resource>\n%s  <string name="other">x</string>\n'
                '</resource>\n' % line)


if __name__ == "__main__":
    main()
