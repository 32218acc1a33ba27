#!/usr/bin/env python3
"""Archives to put beside a copy of schedule.dll as schedule.dat, from the library's own catalogue:
good.dat holds it with entries 106 and 269 replaced (a replacement laid out to the same numbers), bad.dat with the
identifier 306 in place of 307.
   schedule_fixtures.py ARCHIVE_FOLDER OUT_FOLDER"""
import os
import struct
import sys
import zipfile


def entries(block):
    table = struct.unpack_from("<I", block, 8)[0]
    starts = [8 + 4 * i + struct.unpack_from("<I", block, 8 + 4 * i)[0] for i in range(table // 4)]
    ends = starts[1:] + [len(block)]
    return [block[s:e] for s, e in zip(starts, ends)]


def catalogue(texts, identifier):
    table = 4 * len(texts)
    offsets, body, position = [], b"", 8 + table
    for index, text in enumerate(texts):
        offsets.append(position - (8 + 4 * index))
        body += text
        position += len(text)
    return struct.pack("<II", 8 + table + len(body), identifier) + struct.pack("<%dI" % len(offsets), *offsets) + body


def write(path, block):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("schedule.msg", block)


def main(archive_folder, out):
    block = open(os.path.join(archive_folder, "schedule.msg"), "rb").read()
    texts = entries(block)
    os.makedirs(out, exist_ok=True)
    replaced = list(texts)
    replaced[106 - 2] = "Replaced empty id.".encode("utf-16-le") + b"\0\0"
    replaced[269 - 2] = "Replaced client error.".encode("utf-16-le") + b"\0\0"
    write(os.path.join(out, "good.dat"), catalogue(replaced, 307))
    write(os.path.join(out, "bad.dat"), catalogue(texts, 306))


main(sys.argv[1], sys.argv[2])
