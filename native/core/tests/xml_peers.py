#!/usr/bin/env python3
"""The text documents that the writer tests leave in the Wine prefix's drive_c (a folder of this run's own),
read by Linux peers: each must pass xmllint (also reformatted), and python's ElementTree must find the elements
and attribute values that the tree held; the binary documents, decoded here from their byte layout, must hold
the same.
   xml_peers.py WINE_RUN TEST_PROGRAM"""
import os
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET

wine_run, program = sys.argv[1], sys.argv[2]
name = f"xml_writer_test_{os.getpid()}"
folder = os.path.join(os.environ["WINEPREFIX"], "drive_c", name)
XML_NAMESPACE = "{http://www.w3.org/XML/1998/namespace}"

shutil.rmtree(folder, ignore_errors=True)
subprocess.run([wine_run, program, "--gtest_filter=XmlWriterPeers.*"], check=True, stdout=subprocess.DEVNULL,
               env=dict(os.environ, XML_PEER_FOLDER="C:\\" + name))


def listing(element, depth, out):
    out.append(f"{depth} {element.tag}")
    attributes = {name.replace(XML_NAMESPACE, "xml:"): value for name, value in element.attrib.items()}
    for name in sorted(attributes):
        out.append(f"  {name} {attributes[name].encode().hex()}")
    for child in element:
        listing(child, depth + 1, out)


class Binary:
    """A binary document of version 1: magic, version, a byte, the root element with a shared name table."""

    def __init__(self, data):
        if data[:6] != b"BXML\x01\x01":
            raise ValueError("header")
        self.data, self.at, self.names = data, 6, {}

    def varuint(self):
        value, shift = 0, 0
        while True:
            byte = self.data[self.at]
            self.at += 1
            value |= (byte & 0x7F) << shift
            shift += 7
            if not byte & 0x80:
                return value

    def bytes(self):
        length = self.varuint()
        chunk = self.data[self.at:self.at + length]
        if len(chunk) != length:
            raise ValueError("truncated")
        self.at += length
        return chunk

    def name(self):
        index = self.varuint()
        if index not in self.names:
            if index != len(self.names):
                raise ValueError(f"name index {index} out of order")
            self.names[index] = self.bytes().decode()
        return self.names[index]

    def element(self, depth, out):
        out.append(f"{depth} {self.name()}")
        count = self.data[self.at]
        self.at += 1
        attributes = [(self.name(), self.bytes()) for _ in range(count)]
        if [name for name, _ in attributes] != sorted(name for name, _ in attributes):
            raise ValueError("attributes out of order")
        for name, value in attributes:
            out.append(f"  {name} {value.hex()}")
        texts = self.varuint()
        if texts == 0:
            raise ValueError("no text")
        self.bytes().decode()
        for _ in range(texts - 1):
            self.element(depth + 1, out)
            self.bytes().decode()


failures = []
binaries = sorted(name for name in os.listdir(folder) if name.endswith(".bxml"))
for name in binaries:
    path = os.path.join(folder, name)
    with open(path, "rb") as f:
        data = f.read()
    lines = []
    try:
        decoder = Binary(data)
        decoder.element(0, lines)
        if decoder.at != len(data):
            raise ValueError("bytes after the root")
    except (ValueError, IndexError, UnicodeDecodeError) as error:
        failures.append(f"{name}: binary layout: {error}")
        continue
    with open(path[:-5] + "_0.expect") as f:
        expected = f.read().splitlines()
    if lines != expected:
        failures.append(f"{name}: decoded {lines}, the tree held {expected}")

documents = sorted(name for name in os.listdir(folder) if name.endswith(".xml"))
for name in documents:
    path = os.path.join(folder, name)
    lint = subprocess.run(["xmllint", "--noout", path], capture_output=True, text=True)
    if lint.returncode != 0:
        failures.append(f"{name}: xmllint: {lint.stderr.strip()}")
        continue
    formatted = subprocess.run(["xmllint", "--format", path], capture_output=True)
    if formatted.returncode != 0 or not formatted.stdout:
        failures.append(f"{name}: xmllint --format: {formatted.stderr.decode(errors='replace').strip()}")
    lines = []
    listing(ET.parse(path).getroot(), 0, lines)
    with open(path[:-4] + ".expect") as f:
        expected = f.read().splitlines()
    if lines != expected:
        failures.append(f"{name}: ElementTree read {lines}, the tree held {expected}")

shutil.rmtree(folder, ignore_errors=True)
for failure in failures:
    print(failure)
print(f"documents: {len(documents)}, binary documents: {len(binaries)}, failures: {len(failures)}")
sys.exit(1 if failures or not documents or not binaries else 0)
