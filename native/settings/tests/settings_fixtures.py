#!/usr/bin/env python3
"""Writes the test's settings.dat: an archive of settings.msg catalogues by language folder.

settings_fixtures.py CATALOGUES OUT
CATALOGUES holds what the catalogue generator wrote (settings.msg of length 0, ru/settings.msg, locales).
Beside ru go damaged copies of its catalogue, each as the catalogue of a language of its own: xa (identifier
358), xb (identifier 360), xc (size word off by one), xd (an entry whose text lies past the end). "de" has no
catalogue at all.
"""
import os
import shutil
import struct
import sys
import zipfile

catalogues, out = sys.argv[1:3]
NAME = "settings.msg"
with open(os.path.join(catalogues, "ru", NAME), "rb") as f:
    good = f.read()
size, identifier, first = struct.unpack_from("<III", good)
assert size == len(good) and identifier == 359 and first == 4 * 354, (size, identifier, first)


def patched(offset, value):
    data = bytearray(good)
    struct.pack_into("<I", data, offset, value)
    return bytes(data)


files = {
    NAME: b"",
    "locales": b"en,ru",
    "ru/" + NAME: good,
    "xa/" + NAME: patched(4, 358),
    "xb/" + NAME: patched(4, 360),
    "xc/" + NAME: patched(0, size + 1),
    "xd/" + NAME: patched(8 + 4 * 131, size),
    "de/readme.txt": b"no catalogue here",
}
os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as archive:
    for name, data in files.items():
        archive.writestr(name, data)
