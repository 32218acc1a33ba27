#!/usr/bin/env python3
"""Writes the volume names of the removable-drive counter test with zlib's CRC-32 of each one's GUID text:
one line "name hash" per volume (the text between the first "{" and the next "}", the whole name without a
"{", the rest without a "}")."""
import sys
import zlib

NAMES = [
    "\\\\?\\Volume{6a1f0e2c-3b4d-4e5f-8a9b-0c1d2e3f4a5b}\\",  # A: removable
    "\\\\?\\Volume{00c2d7e1-1111-4222-8333-944455566677}\\",  # C: fixed on SATA
    "\\\\?\\Volume{1b2c3d4e-5f60-4172-8394-a5b6c7d8e9f0}\\",  # E and F: one fixed volume on USB
    "\\\\?\\Volume{7f000001-aaaa-4bbb-8ccc-dddddddddddd}\\",  # B: removable, the same device id as A
    "VolumeWithoutBraces",
    "\\\\?\\Volume{unclosed",
]


def guid_text(name):
    start = name.find("{")
    if start < 0:
        return name
    end = name.find("}", start + 1)
    return name[start + 1:] if end < 0 else name[start + 1:end]


with open(sys.argv[1], "w", encoding="ascii") as out:
    for name in NAMES:
        out.write("%s %u\n" % (name, zlib.crc32(guid_text(name).encode("ascii")) & 0xFFFFFFFF))
