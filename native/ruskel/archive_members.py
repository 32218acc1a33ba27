#!/usr/bin/env python3
"""Adds the uninstaller's members to its archive folder: the Russian copy of the installation specification
as "ru/resource.xml" and the runtime libraries at the top level under their own names.

archive_members.py ARCHIVE_FOLDER RU_RESOURCE_XML LIBRARY...
"""
import os
import shutil
import sys


def main():
    folder, russian = sys.argv[1:3]
    os.makedirs(os.path.join(folder, "ru"), exist_ok=True)
    shutil.copyfile(russian, os.path.join(folder, "ru", "resource.xml"))
    for library in sys.argv[3:]:
        shutil.copyfile(library, os.path.join(folder, os.path.basename(library)))


if __name__ == "__main__":
    main()
