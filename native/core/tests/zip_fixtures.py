#!/usr/bin/env python3
"""Writes the ZIP archives the reader is tested on, each with what python's zipfile reads from it.

zip_fixtures.py OUT_DIR: for each good archive NAME.zip also NAME.entries, the entries in central-directory order
as (u32 name length, name bytes, u32 data length, data bytes), little-endian. Damaged copies are written by
changing bytes of good ones.
"""
import io
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
rng = random.Random(71)


def text(size):
    words = [b"alpha", b"beta", b"gamma", b"delta", b"setup", b"option", b"\xe9t\xe9", b"\n"]
    data = bytearray()
    while len(data) < size:
        data += rng.choice(words) + b" "
    return bytes(data[:size])


def write(name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)


def manifest(name):
    with zipfile.ZipFile(os.path.join(out, name)) as z:
        parts = []
        for info in z.infolist():
            raw = info.orig_filename.encode("utf-8" if info.flag_bits & 0x800 else "cp437")
            data = z.read(info)
            parts += [struct.pack("<I", len(raw)), raw, struct.pack("<I", len(data)), data]
    write(name[:-4] + ".entries", b"".join(parts))


def end_record(data):
    return data.rindex(b"PK\x05\x06")


class Unseekable(io.RawIOBase):
    def __init__(self):
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.data += b
        return len(b)


# Stored and deflated entries, a 0-byte entry, a folder, mixed case, and a name with the byte 0xE9.
buffer = io.BytesIO()
with zipfile.ZipFile(buffer, "w") as z:
    z.writestr(zipfile.ZipInfo("readme.txt"), b"Stored text of the readme.\n", zipfile.ZIP_STORED)
    z.writestr("Data/Mixed.Case.bin", text(150000), zipfile.ZIP_DEFLATED)
    z.writestr(zipfile.ZipInfo("empty.txt"), b"", zipfile.ZIP_STORED)
    z.writestr(zipfile.ZipInfo("dir/"), b"", zipfile.ZIP_STORED)
    z.writestr("dir/inner.txt", text(70000), zipfile.ZIP_DEFLATED)
    z.writestr(zipfile.ZipInfo("caf_.txt"), b"accented", zipfile.ZIP_STORED)
main = buffer.getvalue().replace(b"caf_.txt", b"caf\xe9.txt")
write("main.zip", main)
manifest("main.zip")

# Data descriptors (flag bit 3), as a writer that cannot seek back leaves them.
stream = Unseekable()
with zipfile.ZipFile(stream, "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("first.txt", text(5000))
    z.writestr("second.bin", bytes(rng.randrange(256) for _ in range(40000)))
write("descriptors.zip", bytes(stream.data))
manifest("descriptors.zip")

# Info-ZIP's own archive: .txt stored, the rest deflated; and one written from a pipe.
with tempfile.TemporaryDirectory() as work:
    os.makedirs(os.path.join(work, "Sub"))
    for name, data in [("Notes.txt", text(3000)), ("Sub/Big.Dat", text(90000)), ("Sub/tiny.cfg", b"k=v\n")]:
        with open(os.path.join(work, name), "wb") as f:
            f.write(data)
    subprocess.run(["zip", "-q", "-X", "-n", ".txt", "-r", os.path.join(work, "a.zip"), "."], cwd=work, check=True)
    shutil.copy(os.path.join(work, "a.zip"), os.path.join(out, "infozip.zip"))
    piped = subprocess.run(["zip", "-q", "-", "-"], input=text(20000), capture_output=True, check=True).stdout
write("infozip.zip", open(os.path.join(out, "infozip.zip"), "rb").read())
manifest("infozip.zip")
write("piped.zip", piped)
manifest("piped.zip")

# Comments of the longest length still found, and one byte longer.
for length in (65513, 65514):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as z:
        z.writestr("c.txt", b"commented")
        z.comment = b"#" * length
    write("comment%d.zip" % length, buffer.getvalue())
manifest("comment65513.zip")

# Zip64: sizes in the local zip64 field (all ones in both headers), then the zip64 end record and locator.
buffer = io.BytesIO()
with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
    with z.open("big.txt", "w", force_zip64=True) as f:
        f.write(text(60000))
    z.writestr("small.txt", b"after the zip64 entry")
data = bytearray(buffer.getvalue())
# Python before 3.11.4 writes the sizes themselves into the local header it rewrites after the data.
struct.pack_into("<II", data, 18, 0xFFFFFFFF, 0xFFFFFFFF)
central = data.index(b"PK\x01\x02")
struct.pack_into("<II", data, central + 20, 0xFFFFFFFF, 0xFFFFFFFF)
eocd = end_record(data)
count, size, offset = struct.unpack_from("<HII", data, eocd + 10)
zip64 = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, count, count, size, offset)
locator = struct.pack("<IIQI", 0x07064B50, 0, eocd, 1)
tail = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, size, 0xFFFFFFFF, 0)
zip64_archive = bytes(data[:eocd]) + zip64 + locator + tail
write("zip64.zip", zip64_archive)
with zipfile.ZipFile(io.BytesIO(buffer.getvalue())) as z:
    parts = []
    for info in z.infolist():
        payload = z.read(info)
        parts += [struct.pack("<I", len(info.filename)), info.filename.encode(), struct.pack("<I", len(payload)),
                  payload]
write("zip64.entries", b"".join(parts))

# An entry compressed with bzip2 (method 12) beside a stored one.
buffer = io.BytesIO()
with zipfile.ZipFile(buffer, "w") as z:
    z.writestr("plain.txt", b"plain", zipfile.ZIP_STORED)
    z.writestr("packed.txt", text(1000), zipfile.ZIP_BZIP2)
write("method12.zip", buffer.getvalue())

# Two end-record signatures in the tail: the one in the comment, nearest the end, lists the first entry alone
# over the same archive start.
eocd = end_record(main)
count, size, offset = struct.unpack_from("<HII", main, eocd + 10)
comment_start = eocd + 22 + 5
fake = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, comment_start - offset, offset, 0)
comment = b"note:" + fake + b"end"
two = bytearray(main[:eocd + 20]) + struct.pack("<H", len(comment)) + comment
write("two_signatures.zip", bytes(two))

# Damaged copies.
def damaged(name, source, change):
    data = bytearray(source)
    change(data)
    write(name, bytes(data))


readme_data = main.index(b"Stored text of the readme.")
damaged("changed_data.zip", main, lambda d: d.__setitem__(readme_data + 3, d[readme_data + 3] ^ 0x20))
damaged("changed_local_crc.zip", main, lambda d: d.__setitem__(14, d[14] ^ 0x01))
damaged("multi_disk.zip", main, lambda d: struct.pack_into("<H", d, end_record(d) + 4, 1))
damaged("count_mismatch.zip", main, lambda d: struct.pack_into("<H", d, end_record(d) + 8, count - 1))
damaged("no_locator.zip", zip64_archive, lambda d: struct.pack_into("<I", d, end_record(d) - 20, 0))
damaged("too_many_records.zip", main, lambda d: struct.pack_into("<HH", d, end_record(d) + 8, count + 5, count + 5))
damaged("record_past_directory.zip", main,
        lambda d: struct.pack_into("<H", d, d.rindex(b"PK\x01\x02") + 30, 0x4000))
damaged("offset_before_start.zip", main, lambda d: struct.pack_into("<I", d, end_record(d) + 16, offset + 7))
damaged("local_outside.zip", main, lambda d: struct.pack_into("<I", d, d.index(b"PK\x01\x02") + 42, len(d) - 10))
write("tiny.zip", main[-23:])
write("end_at_zero.zip", struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, 0, 0, 2) + b"zz")
write("zero_entries.zip", b"0123456789" + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0, 0, 0, 0, 0))
