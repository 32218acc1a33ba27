#!/usr/bin/env python3
"""Draws the uninstaller's own pictures and writes its resource script: the program icon 1, the busy
indicators' frames (1831-1902 and 1955-1986), the completion picture 1933, the issue row's warning and
information icons (1948 and 1992) and the template 500 of the owner-drawn dialogs.

    draw_resources.py OUT.rc

The pictures go beside the script, which names them by full path.
"""
import math
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "dezudororo", "installer", "applications", "common", "ui"))
from draw_png import write_png  # noqa: E402

NAVY = (0x00, 0x20, 0x4D)
ORANGE = (0xF5, 0x8A, 0x07)
BLUE = (0x32, 0x6B, 0xAF)
WHITE = (0xFF, 0xFF, 0xFF)

DIALOGS = """
500 DIALOGEX 0, 0, 178, 135
STYLE 0x82000040
EXSTYLE 0x00010000
FONT 9, "Open Sans", 0, 0, 1
BEGIN
END
"""


def spinner(size, head, frames):
    """A ring whose bright head sits at frame head of frames, with a fading tail behind it."""
    centre = (size - 1) / 2.0
    outer = size / 2.0 - 1
    inner = outer * 0.62
    head_angle = 2 * math.pi * head / frames

    def pixel(x, y):
        dx, dy = x - centre, y - centre
        r = math.hypot(dx, dy)
        if r < inner or r > outer:
            return (0, 0, 0, 0)
        behind = (head_angle - math.atan2(dx, -dy)) % (2 * math.pi)
        alpha = int(255 * max(0.15, 1 - behind / (1.5 * math.pi)))
        return NAVY + (alpha,)

    return pixel


def badge(size, colour, mark):
    """A filled disc with a white exclamation mark ("!") or information sign ("i")."""
    centre = (size - 1) / 2.0
    radius = size / 2.0
    bar = max(1, size // 8)

    def pixel(x, y):
        if math.hypot(x - centre, y - centre) > radius:
            return (0, 0, 0, 0)
        in_bar = abs(x - centre) <= bar / 2.0 + 0.01
        top, dot = (size * 0.2, size * 0.72) if mark == "!" else (size * 0.42, size * 0.2)
        if mark == "!" and in_bar and (top <= y < size * 0.6 or dot <= y < dot + bar + 1):
            return WHITE + (255,)
        if mark == "i" and in_bar and (top <= y < size * 0.8 or dot <= y < dot + bar + 1):
            return WHITE + (255,)
        return colour + (255,)

    return pixel


def tick(size, colour):
    """A filled disc with a white tick."""
    centre = (size - 1) / 2.0
    radius = size / 2.0
    stroke = size / 14.0
    a, b, c = (size * 0.28, size * 0.52), (size * 0.44, size * 0.68), (size * 0.74, size * 0.36)

    def near(p, q, x, y):
        px, py = q[0] - p[0], q[1] - p[1]
        t = max(0.0, min(1.0, ((x - p[0]) * px + (y - p[1]) * py) / (px * px + py * py)))
        return math.hypot(x - p[0] - t * px, y - p[1] - t * py) <= stroke

    def pixel(x, y):
        if math.hypot(x - centre, y - centre) > radius:
            return (0, 0, 0, 0)
        if near(a, b, x, y) or near(b, c, x, y):
            return WHITE + (255,)
        return colour + (255,)

    return pixel


def write_icon(path, size, pixel):
    """A one-image icon file: a 32-bit bottom-up bitmap with its (empty) mask."""
    rows = bytearray()
    for y in reversed(range(size)):
        for x in range(size):
            r, g, b, a = pixel(x, y)
            rows.extend(bytes((b, g, r, a)))
    mask = bytes(((size + 31) // 32) * 4 * size)
    image = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, len(rows) + len(mask), 0, 0, 0, 0)
    image += bytes(rows) + mask
    header = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(image), 6 + 16)
    with open(path, "wb") as out:
        out.write(header + entry + image)


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    script = os.path.abspath(argv[1])
    folder = os.path.dirname(script)
    lines = []

    def picture(ident, size, pixel):
        path = os.path.join(folder, "png_%d.png" % ident)
        write_png(path, size, size, pixel)
        lines.append('%d PNG_IMAGE "%s"' % (ident, path.replace(os.sep, "/")))

    icon = os.path.join(folder, "ruskel.ico")
    write_icon(icon, 32, badge(32, NAVY, "i"))
    lines.append('1 ICON "%s"' % icon.replace(os.sep, "/"))
    for first, count, size in ((1831, 72, 48), (1955, 32, 32)):
        for i in range(count):
            picture(first + i, size, spinner(size, i, count))
    picture(1933, 96, tick(96, (0x9B, 0xC2, 0x25)))
    picture(1948, 24, badge(24, ORANGE, "!"))
    picture(1992, 20, badge(20, BLUE, "i"))
    with open(script, "w") as out:
        out.write("\n".join(lines) + "\n" + DIALOGS)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
