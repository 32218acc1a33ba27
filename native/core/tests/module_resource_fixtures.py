#!/usr/bin/env python3
"""Writes the modules of the module-resource tests: copies of the test DLL with archives made by zipfile.

module_resource_fixtures.py OUT_DIR DLL:
  own.dll       the DLL with its archive appended (strings, plain, empty, stored and deflated entries)
  beside.dll    the same, with beside.dat next to it: an archive of other contents
  broken.dll    the DLL with an archive without resource.xml whose stored entry "damaged.txt" fails its CRC-32
  bare.dll      the DLL alone, no archive; beside.dat is copied next to it by the tests
Each archive is listed with unzip -l, which must show exactly its entries.
"""
import io
import os
import subprocess
import sys
import zipfile

out, dll = sys.argv[1], sys.argv[2]
os.makedirs(out, exist_ok=True)

TABLE = """<?xml version="1.0" encoding="UTF-8"?>
<resource>
  <string name="title">{title}</string>
  <string name="greeting">Добро пожаловать</string>
</resource>
"""


def big_text():
    return "".join("line %05d of the big entry\n" % i for i in range(3000)).encode()


def archive(members):
    """The archive's bytes; a member is (data, compression)."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as z:
        for name, (data, compression) in members.items():
            z.writestr(name, data, compression)
    return bytearray(buffer.getvalue())


def spoil_first_byte(data, name):
    """Changes the first data byte of a stored member, so that only its CRC-32 check fails."""
    with zipfile.ZipFile(io.BytesIO(bytes(data))) as z:
        info = z.getinfo(name)
    header = info.header_offset
    name_length = int.from_bytes(data[header + 26:header + 28], "little")
    extra_length = int.from_bytes(data[header + 28:header + 30], "little")
    data[header + 30 + name_length + extra_length] ^= 0x20


def write(name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)


def check_listing(name, members):
    """unzip -l of the written file names exactly the members (1: warnings, such as bytes before the archive)."""
    result = subprocess.run(["unzip", "-l", os.path.join(out, name)], capture_output=True, text=True)
    if result.returncode not in (0, 1):
        sys.exit("unzip -l %s failed: %s" % (name, result.stderr))
    listed = sorted(line.split()[-1] for line in result.stdout.splitlines()
                    if len(line.split()) == 4 and line.split()[0].isdigit())
    if listed != sorted(members):
        sys.exit("unzip -l %s lists %s, not %s" % (name, listed, sorted(members)))


STORED, DEFLATED = zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED
own = {
    "resource.xml": (TABLE.format(title="Welcome").encode(), DEFLATED),
    "hello.txt": (b"from the module file", DEFLATED),
    "empty.txt": (b"", STORED),
    "big.txt": (big_text(), STORED),
    "packed.txt": (big_text(), DEFLATED),
}
beside = {
    "resource.xml": (TABLE.format(title="Beside").encode(), DEFLATED),
    "hello.txt": (b"from the archive beside", DEFLATED),
}
broken = {
    "hello.txt": (b"from the broken module", STORED),
    "damaged.txt": (b"checked by its CRC-32 " * 100, STORED),
}
program = open(dll, "rb").read()
own_archive = archive(own)
broken_archive = archive(broken)
spoil_first_byte(broken_archive, "damaged.txt")
write("own.dll", program + own_archive)
write("beside.dll", program + own_archive)
write("beside.dat", archive(beside))
write("broken.dll", program + broken_archive)
write("bare.dll", program)
for name, members in (("own.dll", own), ("beside.dll", own), ("beside.dat", beside), ("broken.dll", broken)):
    check_listing(name, members)
