#!/usr/bin/env python3
"""Linux readers of what the library makes: unzip and python's zipfile read the archive on schedule.dll (one
deflated member "schedule.msg", its size word, identifier 307 and endpoint entry 234); python's uuid reads the
GUID texts, xmllint and ElementTree the logon document that the test peer received, and struct the task record
of a create message at its record offsets.
   schedule_peers.py WINE_RUN TEST_PROGRAM SCHEDULE_DLL"""
import os
import shutil
import struct
import subprocess
import sys
import uuid
import xml.etree.ElementTree as ET
import zipfile


def archive_failures(dll):
    failures = []
    listing = subprocess.run(["unzip", "-l", dll], capture_output=True, text=True)
    if "schedule.msg" not in listing.stdout or "1 file" not in listing.stdout:
        failures.append("unzip -l: " + listing.stdout + listing.stderr)
    with zipfile.ZipFile(dll) as archive:
        infos = archive.infolist()
        if [i.filename for i in infos] != ["schedule.msg"] or infos[0].compress_type != zipfile.ZIP_DEFLATED:
            failures.append("members: %r" % [(i.filename, i.compress_type) for i in infos])
        block = archive.read("schedule.msg")
    size, identifier = struct.unpack_from("<II", block)
    if size != len(block) or identifier != 307:
        failures.append("header %d %d for %d bytes" % (size, identifier, len(block)))
    start = 4 * 234 + struct.unpack_from("<I", block, 4 * 234)[0]
    endpoint = block[start:block.index(b"\0", start)]
    if endpoint != b"Quenlor Telbrik2":
        failures.append("entry 234: %r" % endpoint)
    return failures


def guid_failures(path):
    failures = []
    texts = open(path).read().split()
    if len(texts) != 200 or len(set(texts)) != 200:
        failures.append("%d texts, %d different" % (len(texts), len(set(texts))))
    for text in texts:
        value = uuid.UUID(text)
        if value.version != 4 or value.variant != uuid.RFC_4122 or str(value).upper() != text:
            failures.append("GUID " + text)
    return failures


def logon_failures(path, pid):
    failures = []
    lint = subprocess.run(["xmllint", "--noout", path], capture_output=True, text=True)
    if lint.returncode != 0:
        failures.append("xmllint: " + lint.stderr)
    root = ET.parse(path).getroot()
    parameters = root.find("parameters")
    expected = {"DomainName": "DOM\u00c4IN", "UserName": "a\"user'", "UserPassword": "p<&>w]]>"}
    for name, text in expected.items():
        if parameters.findtext(name) != text:
            failures.append("%s: %r" % (name, parameters.findtext(name)))
    if parameters.find("TargetProcess").get("pid") != pid:
        failures.append("pid %r, not %s" % (parameters.find("TargetProcess").get("pid"), pid))
    if root.find("header/command").get("action") != "80" or root.find("header/protocol").get("ClientVersion") != "1":
        failures.append("header: " + ET.tostring(root.find("header"), encoding="unicode"))
    return failures


def record_failures(path):
    message = open(path, "rb").read()
    if len(message) != 3388:
        return ["create message of %d bytes" % len(message)]
    record = message[16:]
    expected = [("<I", 0, 0x01000005), ("<B", 4, 1), ("<3B", 5, (30, 15, 8)), ("<BBH", 8, (2, 3, 2024)),
                ("<H", 16, 2), ("<B", 18, 0x41), ("<7H", 28, tuple(map(ord, "run.exe"))), ("<I", 1056, 4),
                ("<I", 1092, 0x1234), ("<I", 1136, 0x4321), ("<B", 1188, 2), ("<I", 1212, 77),
                ("<3H", 2264, tuple(map(ord, "{G}"))), ("<H", 3292, 7), ("<I", 3316, 0x40), ("<B", 3326, 23),
                ("<I", 3343, 0x11223344), ("<I", 3347, 0x55667788), ("<I", 3351, 0x99AABBCC), ("<B", 3364, 40),
                ("<I", 3368, 600)]
    failures = []
    for form, offset, value in expected:
        got = struct.unpack_from(form, record, offset)
        if got != (value if isinstance(value, tuple) else (value,)):
            failures.append("record offset %d: %r" % (offset, got))
    return failures


def main(wine_run, program, dll):
    failures = archive_failures(dll)
    name = "schedule_peers_%d" % os.getpid()
    folder = os.path.join(os.environ["WINEPREFIX"], "drive_c", name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    try:
        subprocess.run([wine_run, program, "--gtest_filter=ScheduleLinuxPeers.*"], check=True,
                       stdout=subprocess.DEVNULL, env=dict(os.environ, SCHEDULE_PEER_FOLDER="C:\\" + name))
        failures += guid_failures(os.path.join(folder, "guids.txt"))
        failures += record_failures(os.path.join(folder, "record.msg"))
        failures += logon_failures(os.path.join(folder, "logon.xml"), open(os.path.join(folder, "pid.txt")).read())
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
