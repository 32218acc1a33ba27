#!/usr/bin/env python3
"""Moves the record "agentCore" of the archive's specification into Zephrel64.msi (feature "Zephrel"), so that
with that package alone installed one component is installed and the other ("Pellandor") is not.

driver_specification.py ARCHIVE_FOLDER
"""
import os
import sys

path = os.path.join(sys.argv[1], "resource.xml")
with open(path, encoding="utf-8", newline="") as f:
    text = f.read()
record = text.index('<field name="id" value="agentCore"/>')
end = text.index("</record>", record)
body = text[record:end]
for old, new in (('name="msi.feature" value="Pellandor"', 'name="msi.feature" value="Zephrel"'),
                 ('name="msi.package" value="Tessavin64.msi"', 'name="msi.package" value="Zephrel64.msi"')):
    if old not in body:
        sys.exit(f"agentCore has no {old}")
    body = body.replace(old, new)
with open(path, "w", encoding="utf-8", newline="") as f:
    f.write(text[:record] + body + text[end:])
