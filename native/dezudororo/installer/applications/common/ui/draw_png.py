#!/usr/bin/env python3
"""Draws the uninstaller's small pictures as PNG files (zlib only) and writes a resource script that puts them
in a program as "PNG_IMAGE" resources.

    draw_png.py OUT.rc ID:WIDTHxHEIGHT:RRGGBBAA[:RRGGBBAA] ... [ID:junk ...]

Each picture is filled with its first colour; a second colour fills its right half, so that tests can tell a
stretched picture from one drawn at its natural size. "junk" makes a resource that is not a PNG, for the
failure of decoding. The PNG files go beside the resource script, named
png_ID.png, and the script names them by full path. Other scripts import write_png to draw pictures of their own.
"""
import os
import struct
import sys
import zlib


def write_png(path, width, height, pixel):
    """Writes an RGBA picture; pixel(x, y) gives (r, g, b, a)."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)  # no filter
        for x in range(width):
            rows.extend(bytes(pixel(x, y)))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", header))
        out.write(chunk(b"IDAT", zlib.compress(bytes(rows), 9)))
        out.write(chunk(b"IEND", b""))


def parse_colour(text):
    value = int(text, 16)
    return ((value >> 24) & 0xFF, (value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF)


def main(argv):
    if len(argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    script = argv[1]
    folder = os.path.dirname(os.path.abspath(script))
    lines = []
    for spec in argv[2:]:
        parts = spec.split(":")
        ident = int(parts[0])
        if parts[1] == "junk":
            name = "png_%d.bin" % ident
            with open(os.path.join(folder, name), "wb") as out:
                out.write(b"not a picture")
            lines.append('%d PNG_IMAGE "%s"' % (ident, os.path.join(folder, name).replace(os.sep, "/")))
            continue
        width, height = (int(n) for n in parts[1].split("x"))
        left = parse_colour(parts[2])
        right = parse_colour(parts[3]) if len(parts) > 3 else left
        name = "png_%d.png" % ident
        write_png(os.path.join(folder, name), width, height,
                  lambda x, y: right if x >= width // 2 else left)
        path = os.path.join(folder, name).replace(os.sep, "/")
        lines.append('%d PNG_IMAGE "%s"' % (ident, path))
    with open(script, "w") as out:
        out.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
