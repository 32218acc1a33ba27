#!/usr/bin/env python3
"""Adds the program's languages ("locales": en, ru) to the options test's archive folder.

options_members.py ARCHIVE_FOLDER
"""
import os
import sys

with open(os.path.join(sys.argv[1], "locales"), "wb") as f:
    f.write(b"en,ru")
