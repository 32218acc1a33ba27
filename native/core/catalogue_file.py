#!/usr/bin/env python3
"""Writes a module's translated message catalogues from its message lists (the format of catalogue.cmake).

catalogue_file.py --out DIR --name FILE.msg [--stamp N] [--english-root] [--translation LANG=SOURCE ...] LIST...
  DIR/FILE.msg         empty: English is the module's built-in image (--english-root: the English catalogue,
                       and no "locales" without translations)
  DIR/LANG/FILE.msg    the catalogue of each translation source
  DIR/locales          "en,LANG,..." without a line break
A translation source holds lines "Name text-literal" for the messages it translates; the others keep their
English text. 8-bit texts are padded with zeros to an even length ending in a zero 16-bit unit, as in the
built-in image.
"""
import argparse
import ast
import os
import re
import struct
import sys

STAMP = 5046
LINE = re.compile(r'^([A-Za-z_][A-Za-z0-9_]*)[ \t]+(narrow[ \t]+)?(".*")[ \t]*$')


def read_lines(path):
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if re.match(r"^[ \t]*(#|$)", line):
                continue
            match = LINE.match(line)
            if not match:
                sys.exit("%s:%d: not a message line: %s" % (path, number, line))
            yield match.group(1), bool(match.group(2)), ast.literal_eval(match.group(3))


def catalogue(messages, translation, stamp):
    texts = []
    for name, narrow, english in messages:
        text = translation.get(name, english)
        if narrow:
            try:
                data = text.encode("latin-1") + b"\0"
            except UnicodeEncodeError:
                sys.exit("%s is an 8-bit text: %r has characters outside Latin-1" % (name, text))
            data += b"\0" * (((len(data) + 2) & ~1) - len(data))
        else:
            data = text.encode("utf-16-le") + b"\0\0"
        texts.append(data)
    table = 4 * len(texts)
    entries, body, position = [], b"", 8 + table
    for index, data in enumerate(texts):
        entries.append(position - (8 + 4 * index))
        body += data
        position += len(data)
    size = 8 + table + len(body)
    return struct.pack("<II", size, stamp) + struct.pack("<%dI" % len(entries), *entries) + body


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("--name", required=True)
    parser.add_argument("--stamp", type=int, default=STAMP)
    parser.add_argument("--english-root", action="store_true")
    parser.add_argument("--translation", action="append", default=[])
    parser.add_argument("lists", nargs="+")
    args = parser.parse_args()
    messages = [m for path in args.lists for m in read_lines(path)]
    known = {name for name, _, _ in messages}
    os.makedirs(args.out, exist_ok=True)
    with open(os.path.join(args.out, args.name), "wb") as f:
        if args.english_root:
            f.write(catalogue(messages, {}, args.stamp))
    languages = ["en"]
    for item in args.translation:
        language, source = item.split("=", 1)
        translation = {}
        for name, _, text in read_lines(source):
            if name not in known:
                sys.exit("%s: %s is no message of the module" % (source, name))
            translation[name] = text
        os.makedirs(os.path.join(args.out, language), exist_ok=True)
        with open(os.path.join(args.out, language, args.name), "wb") as f:
            f.write(catalogue(messages, translation, args.stamp))
        languages.append(language)
    if args.english_root and not args.translation:
        return
    with open(os.path.join(args.out, "locales"), "wb") as f:
        f.write(",".join(languages).encode())


main()
