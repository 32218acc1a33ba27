#!/usr/bin/env python3
"""Adds the files the temporary-resources tests extract to a module's archive folder: a text and a block of
200,000 bytes (more than three copy chunks).

extractable_files.py ARCHIVE_FOLDER
"""
import os
import sys


def main():
    folder = sys.argv[1]
    with open(os.path.join(folder, "note.txt"), "wb") as f:
        f.write(b"extracted note\r\n")
    with open(os.path.join(folder, "block.bin"), "wb") as f:
        f.write(bytes(i * 7 % 251 for i in range(200000)))


if __name__ == "__main__":
    main()
