#!/usr/bin/env python3
"""Writes the resource modules the resource tests open.

resource_fixtures.py OUT_DIR HOST_EXE:
  main.zip      Info-ZIP's archive of a module: "locales", root files, ru/ and de/ folders, string tables
                (.msg stored, the rest deflated)
  damaged.zip   python's zipfile: a good member, one with a wrong CRC-32, one with a damaged local header and
                a bzip2 member
  app.exe/.dat  HOST_EXE with an archive appended, and an archive beside it; alone.exe the appended one only;
                broken.exe beside a broken.dat that is no archive; plain.txt no archive at all
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

out, host = sys.argv[1], sys.argv[2]
os.makedirs(out, exist_ok=True)


def big_text():
    return "".join("line %05d of the big file\n" % i for i in range(4000)).encode()


TABLE = """<?xml version="1.0" encoding="UTF-8"?>
<resource title="Setup" product="Tools">
  <string name="title">Welcome</string>
  <string name="twice">first</string>
  <string name="twice">second</string>
  <string name="blank"/>
  <product name="title">ignored</product>
  <string name="mixed">before<b>inner</b>after</string>
  <string name="last">Last</string>
</resource>
"""
TABLE_RU = """<?xml version="1.0" encoding="UTF-8"?>
<resource title="Установка">
  <string name="title">Добро пожаловать</string>
</resource>
"""

members = {
    "locales": b"en,ru,de",
    "settings.msg": b"root settings catalogue",
    "ru/settings.msg": b"ru settings catalogue",
    "corvell.msg": b"root corvell catalogue",
    "de/other.msg": b"de other",
    "empty.msg": b"",
    "big.txt": big_text(),
    "resource.xml": TABLE.encode(),
    "ru/resource.xml": TABLE_RU.encode(),
    "ru/ruonly.xml": TABLE_RU.encode(),
    "truncated.xml": TABLE.encode()[: len(TABLE) // 2],
}
with tempfile.TemporaryDirectory() as work:
    for name, data in members.items():
        os.makedirs(os.path.dirname(os.path.join(work, name)), exist_ok=True)
        with open(os.path.join(work, name), "wb") as f:
            f.write(data)
    target = os.path.join(work, "main.zip")
    subprocess.run(["zip", "-q", "-X", "-n", ".msg", "-r", target] + sorted(members), cwd=work, check=True)
    shutil.copy(target, os.path.join(out, "main.zip"))

CRC_TEXT = b"checked by its CRC " * 200
path = os.path.join(out, "damaged.zip")
with zipfile.ZipFile(path, "w") as z:
    z.writestr("good.txt", b"good member", zipfile.ZIP_STORED)
    z.writestr("badcrc.txt", CRC_TEXT, zipfile.ZIP_DEFLATED)
    z.writestr("badheader.txt", b"local header damaged", zipfile.ZIP_STORED)
    z.writestr("packed.txt", b"bzip2 " * 100, zipfile.ZIP_BZIP2)
data = bytearray(open(path, "rb").read())
with zipfile.ZipFile(path) as z:
    crc_info = z.getinfo("badcrc.txt")
    header_info = z.getinfo("badheader.txt")
# The CRC-32 changed alike in the local header and the directory, so only the data check fails.
struct.pack_into("<I", data, crc_info.header_offset + 14, crc_info.CRC ^ 0x5A5A5A5A)
at = 0
while True:
    at = data.index(b"PK\x01\x02", at)
    name_length = struct.unpack_from("<H", data, at + 28)[0]
    if data[at + 46:at + 46 + name_length] == b"badcrc.txt":
        struct.pack_into("<I", data, at + 16, crc_info.CRC ^ 0x5A5A5A5A)
        break
    at += 46
# The local header's CRC-32 no longer matches the directory's.
struct.pack_into("<I", data, header_info.header_offset + 14, header_info.CRC ^ 1)
open(path, "wb").write(bytes(data))


def archive(name, members):
    target = os.path.join(out, name)
    with zipfile.ZipFile(target, "w") as z:
        for member, payload in members.items():
            z.writestr(member, payload, zipfile.ZIP_DEFLATED)
    return open(target, "rb").read()


program = open(host, "rb").read()
appended = archive("appended.zip", {"settings.msg": b"appended archive"})
beside = archive("beside.zip", {"settings.msg": b"archive beside"})
open(os.path.join(out, "app.exe"), "wb").write(program + appended)
open(os.path.join(out, "app.dat"), "wb").write(beside)
open(os.path.join(out, "alone.exe"), "wb").write(program + appended)
open(os.path.join(out, "broken.exe"), "wb").write(program + appended)
open(os.path.join(out, "broken.dat"), "wb").write(b"PK\x05\x06 this is no archive")
open(os.path.join(out, "plain.txt"), "wb").write(b"no archive at all")
