#!/usr/bin/env python3
"""The settings files that the Wine test program writes into a folder of drive_c, read by Linux peers: each
passes xmllint, starts with the byte-order mark and the declaration, breaks its lines with CR LF and holds
what was written (python's ElementTree); a configuration file without a match keeps its bytes, and no
temporary file is left.
   settings_peers.py WINE_RUN TEST_PROGRAM"""
import os
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET

UNTOUCHED = b"<config>\n  <!-- stays -->\n  <y>1</y>\n</config>\n"


def write_configuration(folder):
    os.makedirs(os.path.join(folder, "conf.d"))
    with open(os.path.join(folder, "conf.d", "match.conf"), "wb") as f:
        f.write(b"<?xml version=\"1.0\"?>\n<!-- goes -->\n<config><x>old</x></config>\n")
    with open(os.path.join(folder, "conf.d", "other.conf"), "wb") as f:
        f.write(UNTOUCHED)


def saved_file_failures(path, holds):
    """What is wrong with one saved file; holds(root) tells whether the tree is the one written."""
    data = open(path, "rb").read()
    failures = []
    lint = subprocess.run(["xmllint", "--noout", path], capture_output=True, text=True)
    if lint.returncode != 0:
        failures.append(f"{path}: xmllint: {lint.stderr.strip()}")
    if not data.startswith(b"\xef\xbb\xbf<?xml "):
        failures.append(f"{path}: starts with {data[:12]!r}")
    if data.count(b"\n") != data.count(b"\r\n") or not data.endswith(b"\r\n"):
        failures.append(f"{path}: line breaks other than CR LF")
    root = ET.parse(path).getroot()
    if not holds(root):
        failures.append(f"{path}: holds {ET.tostring(root)!r}")
    return failures


def failures_in(folder):
    failures = saved_file_failures(os.path.join(folder, "new", "override.xml"),
                                   lambda root: root.tag == "config" and root.findtext("a/b") == "v & <\u00e9>")
    failures += saved_file_failures(os.path.join(folder, "empty.xml"),
                                    lambda root: root.tag == "root" and len(root) == 0
                                    and not (root.text or "").strip())
    failures += saved_file_failures(os.path.join(folder, "conf.d", "match.conf"),
                                    lambda root: root.findtext("x") == "new")
    if open(os.path.join(folder, "conf.d", "other.conf"), "rb").read() != UNTOUCHED:
        failures.append("other.conf was rewritten")
    for base, _, files in os.walk(folder):
        failures += [f"left behind: {os.path.join(base, f)}" for f in files if f.endswith(".tmp")]
    return failures


def main(wine_run, program):
    name = f"settings_peers_{os.getpid()}"
    folder = os.path.join(os.environ["WINEPREFIX"], "drive_c", name)
    shutil.rmtree(folder, ignore_errors=True)
    try:
        write_configuration(folder)
        subprocess.run([wine_run, program, "--gtest_filter=SettingsFilePeers.*"], check=True,
                       stdout=subprocess.DEVNULL, env=dict(os.environ, SETTINGS_PEER_FOLDER="C:\\" + name))
        failures = failures_in(folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
