#!/usr/bin/env python3
"""Puts the DLL storage's members into a module's archive folder: the three test libraries (copied from the
program folder) and "ruskel_test_bad.dll", a text that is no library.

dll_members.py ARCHIVE_FOLDER PROGRAM_FOLDER
"""
import os
import shutil
import sys


def main():
    folder, programs = sys.argv[1], sys.argv[2]
    for name in ("ruskel_test_a.dll", "ruskel_test_b.dll", "ruskel_test_c.dll"):
        shutil.copyfile(os.path.join(programs, name), os.path.join(folder, name))
    with open(os.path.join(folder, "ruskel_test_bad.dll"), "wb") as f:
        f.write(b"not a library\r\n")


if __name__ == "__main__":
    main()
