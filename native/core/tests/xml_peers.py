#!/usr/bin/env python3
"""The text documents that the writer tests leave in the Wine prefix's drive_c (a folder of this run's own),
read by Linux peers: each must pass xmllint, and python's ElementTree must find the elements and attribute
values that the tree held.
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


failures = []
documents = sorted(name for name in os.listdir(folder) if name.endswith(".xml"))
for name in documents:
    path = os.path.join(folder, name)
    lint = subprocess.run(["xmllint", "--noout", path], capture_output=True, text=True)
    if lint.returncode != 0:
        failures.append(f"{name}: xmllint: {lint.stderr.strip()}")
        continue
    lines = []
    listing(ET.parse(path).getroot(), 0, lines)
    with open(path[:-4] + ".expect") as f:
        expected = f.read().splitlines()
    if lines != expected:
        failures.append(f"{name}: ElementTree read {lines}, the tree held {expected}")

shutil.rmtree(folder, ignore_errors=True)
for failure in failures:
    print(failure)
print(f"documents: {len(documents)}, failures: {len(failures)}")
sys.exit(1 if failures or not documents else 0)
