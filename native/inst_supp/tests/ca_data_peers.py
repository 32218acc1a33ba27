#!/usr/bin/env python3
"""The data file that the pair installation leaves in the Wine prefix's temporary folder, read by Linux peers:
its bytes must be the store's layout exactly, xmllint must accept it and python's ElementTree must read every
value back.
   ca_data_peers.py WINE_RUN TEST_PROGRAM"""
import os
import subprocess
import sys
import xml.etree.ElementTree as ET

wine_run, program = sys.argv[1], sys.argv[2]
drive_c = os.path.join(os.environ["WINEPREFIX"], "drive_c")
note_name = f"ca_data_pair_{os.getpid()}.txt"
note = os.path.join(drive_c, note_name)

subprocess.run([wine_run, program, "--gtest_filter=CaDataInstall.DeferredAndRollbackActionsReadWhatImmediateOnesWrote"],
               check=True, stdout=subprocess.DEVNULL, env=dict(os.environ, CA_DATA_PAIR_NOTE="C:\\" + note_name))


def linux_path(windows_path):
    """C:\\a\\b as a path below drive_c, each part matched without regard to letter case."""
    here = drive_c
    for part in windows_path.split("\\")[1:]:
        names = {name.lower(): name for name in os.listdir(here)}
        here = os.path.join(here, names.get(part.lower(), part))
    return here


with open(note, encoding="utf-8") as f:
    path = linux_path(f.read())
os.remove(note)
try:
    with open(path, "rb") as f:
        data = f.read()
    branch_common = "00000000-0000-0000-0000-000000000000"
    branch_a = "a1b2c3d4-e5f6-4789-abcd-ef0123456789"
    branch_b = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9"
    lines = [
        '<?xml version="1.0" encoding="UTF-8" ?>',
        "<custom_action_data>",
        f'\t<branch id="{branch_common}">',
        '\t\t<property name="MsiHiddenProperties">SECRET;TOKEN;PIN</property>',
        "\t</branch>",
        f'\t<branch id="{branch_a}">',
        '\t\t<property name="first">replaced</property>',
        '\t\t<property name="empty" />',
        '\t\t<property name="spaces">&#32;a &#32;b&#32;</property>',
        '\t\t<property name="SECRET">hunter2</property>',
        '\t\t<property name="token">visible</property>',
        "\t</branch>",
        f'\t<branch id="{branch_b}">',
        '\t\t<property name="lines"><![CDATA[x\r\ny]]></property>',
        '\t\t<property name="markup">&lt;a &amp; b></property>',
        "\t</branch>",
        "</custom_action_data>",
    ]
    expected = b"\xef\xbb\xbf" + "".join(line + "\r\n" for line in lines).encode()
    if data != expected:
        sys.exit(f"bytes differ:\n{data!r}\nexpected:\n{expected!r}")

    subprocess.run(["xmllint", "--noout", path], check=True)
    root = ET.parse(path).getroot()
    values = {(branch.get("id"), prop.get("name")): prop.text or "" for branch in root for prop in branch}
    want = {
        (branch_common, "MsiHiddenProperties"): "SECRET;TOKEN;PIN",
        (branch_a, "first"): "replaced", (branch_a, "empty"): "", (branch_a, "spaces"): " a  b ",
        (branch_a, "SECRET"): "hunter2", (branch_a, "token"): "visible",
        (branch_b, "lines"): "x\ny", (branch_b, "markup"): "<a & b>",
    }
    if values != want:
        sys.exit(f"values differ: {values!r}")
finally:
    os.remove(path)
print("data file bytes, xmllint and ElementTree agree")
