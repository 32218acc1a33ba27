#!/usr/bin/env python3
"""Writes the resources of a security-helper test module into its archive folder. The permissions test module
(folder "inst_supp_permissions_test_catalogues") gets the string "builder_registry_key"; any other gets a table
without it and the entry "payload.bin" (250000 bytes: two whole copy buffers and a part).

security_resources.py ARCHIVE_FOLDER
"""
import os
import sys

KEY = "SOFTWARE\\Quenlor\\dirlink-permissions-probe"


def main():
    folder = sys.argv[1]
    permissions = os.path.basename(folder.rstrip("/")).startswith("inst_supp_permissions_test")
    line = '  <string name="builder_registry_key">%s</string>\n' % KEY if permissions else ""
    with open(os.path.join(folder, "resource.xml"), "w", encoding="utf-8") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<resource>\n%s  <string name="other">x</string>\n'
                '</resource>\n' % line)
    if not permissions:
        with open(os.path.join(folder, "payload.bin"), "wb") as f:
            f.write(bytes((i * 7 + i // 251) % 256 for i in range(250000)))


if __name__ == "__main__":
    main()
