#!/usr/bin/env python3
"""Writes the managed-machine permission test module's resource.xml (the database connection value's key and
name) into its archive folder.

resources.py ARCHIVE_FOLDER
"""
import os
import sys


def main():
    with open(os.path.join(sys.argv[1], "resource.xml"), "w", encoding="utf-8") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<resource>\n'
                '  <string name="brimwald_registry_settings_dml_key">Software\\Quenlor\\Tollvanis\\Settings</string>\n'
                '  <string name="brimwald_registry_settings_dml_protocol">BrimwaldDmlDbProtocol</string>\n'
                '</resource>\n')


if __name__ == "__main__":
    main()
