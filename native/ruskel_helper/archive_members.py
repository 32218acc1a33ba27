#!/usr/bin/env python3
"""Adds the launcher's members to its archive folder: the uninstaller entry "ruskel_dezudororo.exe" (a copy
of PAYLOAD; none for "-") and the build record "resource.xml" with its Russian copy, which name it.

archive_members.py ARCHIVE_FOLDER PAYLOAD
"""
import os
import shutil
import sys

ENTRY = "ruskel_dezudororo.exe"


def record(language):
    return (f'<?xml version="1.0" encoding="utf-8"?>\n'
            f'<launcher lang="{language}"><uninstaller file="{ENTRY}"/></launcher>\n').encode()


def main():
    folder, payload = sys.argv[1:3]
    entry = os.path.join(folder, ENTRY)
    if payload == "-":
        if os.path.exists(entry):
            os.remove(entry)
    else:
        shutil.copyfile(payload, entry)
    os.makedirs(os.path.join(folder, "ru"), exist_ok=True)
    with open(os.path.join(folder, "resource.xml"), "wb") as f:
        f.write(record("en"))
    with open(os.path.join(folder, "ru", "resource.xml"), "wb") as f:
        f.write(record("ru"))


if __name__ == "__main__":
    main()
