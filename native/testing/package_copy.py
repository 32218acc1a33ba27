#!/usr/bin/env python3
"""Copies a built module for a test package without its debug sections, its appended archive kept.

package_copy.py OBJCOPY SOURCE TARGET
The installer under Wine moves a package's binaries in small pieces (stream reads across the custom-action
server, the cached package, cabinet extraction): the debug sections, most of a test build's module, only cost
time there. The catalogue archive appended after the sections (native/core/append_archive.py, offsets relative
to its own start) is found from the end-of-central-directory record at the file's end and appended again.
"""
import os
import struct
import subprocess
import sys

objcopy, source, target = sys.argv[1:4]
with open(source, "rb") as f:
    data = f.read()
archive = b""
eocd = data.rfind(b"PK\x05\x06", max(0, len(data) - 65557))
if eocd >= 0 and eocd + 22 <= len(data):
    directory_size, directory_offset = struct.unpack_from("<II", data, eocd + 12)
    start = eocd - directory_size - directory_offset
    if start >= 0:
        archive = data[start:]
os.makedirs(os.path.dirname(os.path.abspath(target)), exist_ok=True)
subprocess.run([objcopy, "--strip-debug", source, target], check=True)
with open(target, "ab") as f:
    f.write(archive)
