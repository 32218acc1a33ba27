#!/usr/bin/env python3
"""Adds the members the installation-files tests read to a module's archive folder: resource.xml, its Russian
copy, "locales" and a block of 3 MiB (three copy buffers).

installation_members.py ARCHIVE_FOLDER
"""
import os
import sys

BLOCK_SIZE = 3 * 1048576


def write(folder, name, data):
    path = os.path.join(folder, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main():
    folder = sys.argv[1]
    write(folder, "resource.xml", b'<?xml version="1.0" encoding="utf-8"?>\n<installer lang="en"/>\n')
    write(folder, "ru/resource.xml", b'<?xml version="1.0" encoding="utf-8"?>\n<installer lang="ru"/>\n')
    write(folder, "locales", b"en,ru")
    write(folder, "block.bin", bytes(i * 13 % 253 for i in range(BLOCK_SIZE)))


if __name__ == "__main__":
    main()
