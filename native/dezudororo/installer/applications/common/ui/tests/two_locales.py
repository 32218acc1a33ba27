#!/usr/bin/env python3
"""Gives a test program's archive folder the languages "en,ru" (the Russian one without a catalogue of its
own, so that its name falls back to the built-in English text)."""
import os
import sys

with open(os.path.join(sys.argv[1], "locales"), "w") as out:
    out.write("en,ru")
