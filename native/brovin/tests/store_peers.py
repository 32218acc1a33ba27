#!/usr/bin/env python3
"""The store that CADataInit fills in a real installation, copied out by the deferred probe, read by Linux
peers: xmllint must accept it and python's ElementTree must find the nil branch with the ten product
properties in order, the unset ones empty.
   store_peers.py WINE_RUN TEST_PROGRAM"""
import os
import subprocess
import sys
import xml.etree.ElementTree as ET

wine_run, program = sys.argv[1], sys.argv[2]
drive_c = os.path.join(os.environ["WINEPREFIX"], "drive_c")
name = f"brovin_store_{os.getpid()}.xml"
path = os.path.join(drive_c, name)

subprocess.run([wine_run, program, "--gtest_filter=BrovinInstall.TheStoreLivesThroughTheDeferredPhaseAndCommitDeletesIt"],
               check=True, stdout=subprocess.DEVNULL, env=dict(os.environ, BROVIN_STORE_COPY="C:\\" + name))
try:
    subprocess.run(["xmllint", "--noout", path], check=True)
    root = ET.parse(path).getroot()
    branches = root.findall("branch")
    if root.tag != "custom_action_data" or [b.get("id") for b in branches] != ["00000000-0000-0000-0000-000000000000"]:
        sys.exit(f"unexpected branches: {[b.get('id') for b in branches]}")
    properties = [(p.get("name"), p.text or "") for p in branches[0].findall("property")]
    names = [n for n, _ in properties]
    expected = ["Manufacturer", "ProductCode", "ProductName", "ProductShortName", "SourceDir", "ZIP_DIR", "ALLUSERS",
                "ENABLE_COMMON_ERRORS", "CURRENT_LANGUAGE", "MsiHiddenProperties"]
    if names != expected:
        sys.exit(f"properties {names}, expected {expected}")
    values = dict(properties)
    checks = {"Manufacturer": "dirlink", "ProductName": "dirlink brovin install tests",
              "ProductShortName": "brovin-install-tests", "ZIP_DIR": "", "CURRENT_LANGUAGE": "", "ALLUSERS": "1"}
    for key, value in checks.items():
        if values[key] != value:
            sys.exit(f"{key} = {values[key]!r}, expected {value!r}")
    if not values["ProductCode"].startswith("{6A1E9C35-"):
        sys.exit(f"product code: {values}")
finally:
    if os.path.exists(path):
        os.remove(path)
