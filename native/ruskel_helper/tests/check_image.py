#!/usr/bin/env python3
"""Reads a built launcher image as Linux tools see it: the appended archive's names and bytes (python3
zipfile, unzip), the catalogue words, "locales", and the embedded manifest (xmllint).

check_image.py IMAGE PAYLOAD
"""
import os
import re
import struct
import subprocess
import sys
import tempfile
import zipfile

EXPECTED = {"ruskel_dezudororo.exe", "ruskel_helper.msg", "ru/ruskel_helper.msg", "locales", "resource.xml",
            "ru/resource.xml"}
SUPPORTED_OS = ["e2011457-1546-43c5-a5fe-008deee3d3f0", "35138b9a-5d96-4fbd-8e2d-a2440225f93a",
                "4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38", "1f676c76-80e1-4239-95bb-83d0f6d0da78",
                "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a"]


def check(condition, what):
    if not condition:
        sys.exit(f"check_image: {what}")


def main():
    image, payload = sys.argv[1:3]
    with zipfile.ZipFile(image) as archive:
        check(set(archive.namelist()) == EXPECTED, f"names {sorted(archive.namelist())}")
        with open(payload, "rb") as f:
            check(archive.read("ruskel_dezudororo.exe") == f.read(), "the uninstaller entry's bytes")
        check(archive.read("locales") == b"en,ru", "locales")
        check(archive.read("ruskel_helper.msg") == b"", "the English catalogue is empty")
        russian = archive.read("ru/ruskel_helper.msg")
        size, count = struct.unpack_from("<II", russian)
        check(size == len(russian) and count == 447, f"the Russian catalogue's words {size} {count}")
        check(b"ruskel_dezudororo.exe" in archive.read("resource.xml"), "the build record")
    listing = subprocess.run(["unzip", "-Z", "-1", image], capture_output=True, text=True).stdout.split()
    check(set(listing) == EXPECTED, f"unzip lists {listing}")
    with open(image, "rb") as f:
        data = f.read()
    manifest = re.search(rb"<\?xml[^>]*\?>\s*<assembly.*?</assembly>", data, re.S)
    check(manifest is not None, "no manifest")
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "manifest.xml")
        with open(path, "wb") as f:
            f.write(manifest.group(0))
        check(subprocess.run(["xmllint", "--noout", path]).returncode == 0, "xmllint")
    text = manifest.group(0).decode()
    check('level="requireAdministrator"' in text and 'uiAccess="false"' in text, "the execution level")
    check('name="Microsoft.Windows.Common-Controls"' in text and 'version="6.0.0.0"' in text, "common controls")
    for os_id in SUPPORTED_OS:
        check(os_id in text, f"supported OS {os_id}")


if __name__ == "__main__":
    main()
