#!/usr/bin/env python3
"""Appends the files of a folder, as one ZIP archive, to a freshly linked program file.

append_archive.py FOLDER FILE
The resource loader takes the archive's offsets relative to its own start, so the archive is written alone
and added to the end of the file.
"""
import io
import os
import sys
import zipfile

folder, target = sys.argv[1:3]
buffer = io.BytesIO()
with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
    for root, _, files in os.walk(folder):
        for name in sorted(files):
            if name == "stamp":
                continue
            path = os.path.join(root, name)
            archive.write(path, os.path.relpath(path, folder).replace(os.sep, "/"))
with open(target, "ab") as f:
    f.write(buffer.getvalue())
