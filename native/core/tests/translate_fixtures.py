#!/usr/bin/env python3
"""Appends to the translation test program an archive made by Info-ZIP zip.

translate_fixtures.py CATALOGUES PROGRAM
CATALOGUES holds what the catalogue generator wrote (ruskel.msg of length 0, ru/ruskel.msg, locales); beside
them go resource.xml at the root and in ru, and damaged copies of the Russian catalogue, each in a folder of
its own: zs (size word off by one), zt (stamp 5045), zu (7 bytes), zv (an entry past the end), zw (the last
text without its zero).
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

catalogues, program = sys.argv[1:3]
NAME = "ruskel.msg"
TABLE = """<?xml version="1.0" encoding="UTF-8"?>
<resource>
  <string name="title">{}</string>
</resource>
"""

with tempfile.TemporaryDirectory() as stage:
    for item in (NAME, "locales", "ru"):
        source = os.path.join(catalogues, item)
        (shutil.copytree if os.path.isdir(source) else shutil.copy)(source, os.path.join(stage, item))
    with open(os.path.join(stage, "resource.xml"), "w", encoding="utf-8") as f:
        f.write(TABLE.format("Catalogue test"))
    with open(os.path.join(stage, "ru", "resource.xml"), "w", encoding="utf-8") as f:
        f.write(TABLE.format("Проверка каталога"))
    with open(os.path.join(stage, "ru", NAME), "rb") as f:
        good = bytearray(f.read())
    size, stamp, first = struct.unpack_from("<III", good)
    assert size == len(good) and stamp == 5046
    damaged = {}
    damaged["zs"] = bytearray(good)
    struct.pack_into("<I", damaged["zs"], 0, size + 1)
    damaged["zt"] = bytearray(good)
    struct.pack_into("<I", damaged["zt"], 4, 5045)
    damaged["zu"] = bytearray(struct.pack("<II", 7, 5046)[:7])
    damaged["zv"] = bytearray(good)
    struct.pack_into("<I", damaged["zv"], 8 + first - 4, size)  # the last entry points past the end
    damaged["zw"] = bytearray(good[:-2])  # the last text loses its zero unit
    struct.pack_into("<I", damaged["zw"], 0, len(good) - 2)
    for folder, data in damaged.items():
        os.makedirs(os.path.join(stage, folder))
        with open(os.path.join(stage, folder, NAME), "wb") as f:
            f.write(data)
    archive = os.path.join(stage, "archive.zip")
    subprocess.run(["zip", "-q", "-r", "-X", archive, "."], cwd=stage, check=True)
    parts = []
    for part in (program, archive):
        with open(part, "rb") as f:
            parts.append(f.read())
    with open(program, "wb") as target:
        target.write(b"".join(parts))
    listing = subprocess.run(["unzip", "-Z1", program], capture_output=True, text=True).stdout.split()
    if "ru/" + NAME not in listing or NAME not in listing:
        sys.exit("unzip does not list the catalogues of %s: %s" % (program, listing))
