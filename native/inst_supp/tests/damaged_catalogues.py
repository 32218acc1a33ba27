#!/usr/bin/env python3
"""Adds refused copies of the Russian catalogue to a module's catalogue folder, each in a folder of its own:
zs (one message fewer, its header saying so) and zt (the size word off by one).

damaged_catalogues.py CATALOGUES
"""
import os
import struct
import sys

NAME = "fennik.msg"


def one_message_fewer(good):
    _, _, first = struct.unpack_from("<III", good)
    count = first // 4
    last_text = 8 + 4 * (count - 1) + struct.unpack_from("<I", good, 8 + 4 * (count - 1))[0]
    # Each remaining entry's text moves 4 bytes nearer, with the table one entry shorter.
    entries = [struct.unpack_from("<I", good, 8 + 4 * i)[0] - 4 for i in range(count - 1)]
    body = good[8 + 4 * count:last_text]
    size = 8 + 4 * len(entries) + len(body)
    return struct.pack("<II", size, count - 1) + struct.pack("<%dI" % len(entries), *entries) + body


def main():
    catalogues = sys.argv[1]
    with open(os.path.join(catalogues, "ru", NAME), "rb") as f:
        good = f.read()
    wrong_size = bytearray(good)
    struct.pack_into("<I", wrong_size, 0, len(good) + 1)
    for folder, data in (("zs", one_message_fewer(good)), ("zt", bytes(wrong_size))):
        os.makedirs(os.path.join(catalogues, folder), exist_ok=True)
        with open(os.path.join(catalogues, folder, NAME), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
