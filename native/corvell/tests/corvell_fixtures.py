#!/usr/bin/env python3
"""Writes the test's corvell.dat: the generator's corvell.msg catalogues by language folder.

corvell_fixtures.py CATALOGUES OUT
CATALOGUES holds what the catalogue generator wrote (corvell.msg of length 0, ru/corvell.msg, locales).
Beside ru goes a copy of its catalogue with the settings library's identifier 359, as the catalogue of "xa".
"""
import os
import struct
import sys
import zipfile

catalogues, out = sys.argv[1:3]
NAME = "corvell.msg"
with open(os.path.join(catalogues, "ru", NAME), "rb") as f:
    good = f.read()
size, identifier, first = struct.unpack_from("<III", good)
assert size == len(good) and identifier == 181 and first == 4 * 179, (size, identifier, first)
wrong = bytearray(good)
struct.pack_into("<I", wrong, 4, 359)
files = {NAME: b"", "locales": b"en,ru,xa", "ru/" + NAME: good, "xa/" + NAME: bytes(wrong)}
os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as archive:
    for name, data in files.items():
        archive.writestr(name, data)
