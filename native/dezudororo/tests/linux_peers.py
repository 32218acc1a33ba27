#!/usr/bin/env python3
"""Packets and obscured values of the Windows tool read by Linux peers: xmllint and xml.etree for the packet,
the cryptography package's Blowfish for the obscurer.
   linux_peers.py WINE_RUN PEER_TOOL"""
import base64
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

try:
    from cryptography.hazmat.decrepit.ciphers.algorithms import Blowfish
except ImportError:  # before cryptography 43 (Debian 12 has 38) Blowfish stood with the other algorithms
    import warnings

    warnings.filterwarnings("ignore", "Blowfish has been deprecated")
    from cryptography.hazmat.primitives.ciphers.algorithms import Blowfish
from cryptography.hazmat.primitives.ciphers import Cipher, modes

wine_run, tool = sys.argv[1], sys.argv[2]
KEY = b"3B7F05E2d1a8c6e0\0"
IV = KEY[:8]
failures = []


def check(what, got, expected):
    if got != expected:
        failures.append(f"{what}: got {got!r}, expected {expected!r}")


def run(folder, *args):
    out = os.path.join(folder, "out")
    subprocess.run([wine_run, tool, *args, "Z:" + out.replace("/", "\\")], check=True)
    with open(out, "rb") as f:
        return f.read()


def crypt(data, encrypt):
    cipher = Cipher(Blowfish(KEY), modes.CFB(IV))
    op = cipher.encryptor() if encrypt else cipher.decryptor()
    return op.update(data) + op.finalize()


with tempfile.TemporaryDirectory() as folder:
    packet_path = os.path.join(folder, "packet.xml")
    subprocess.run([wine_run, tool, "packet", "Z:" + packet_path.replace("/", "\\")], check=True)
    subprocess.run(["xmllint", "--noout", packet_path], check=True)
    root = ET.parse(packet_path).getroot()
    check("root", root.tag, "XML_SERIALIZER")
    record = root.find("record")
    check("version", record.get("version"), "3")
    values = {child.tag: child.text for child in record}
    check("count", values["count"], "-42")
    check("size", values["size"], "18446744073709551615")
    check("ratio", values["ratio"], "0.25")
    check("flag", values["flag"], "1")
    check("lines", values["lines"], "first\nsecond \u00e9")
    check("escaped", values["escaped"], "  a<b & c]]>\r\n  ")
    check("wide", values["wide"], "\u20ac \U0001F600\t<x>")
    check("blob", base64.b64decode(values["blob"]), bytes([0, 1, 2, 0xFE, 0xFF]))
    check("id", values["id"], "0123ABCD-45EF-0A1B-C2D3-E4F506172839")
    tagged = record.find("tagged")
    check("tagged", tagged.text, "7")
    trait = tagged.find("traits/trait")
    check("trait", (trait.get("name"), trait.get("type"), trait.text), ("n", "t", "v & w"))

    for text in ["", "secret", "p\u00e4ss \u20ac \U0001F600"]:
        obscured = run(folder, "obscure", text.encode().hex())
        plain = crypt(base64.b64decode(obscured, validate=True), False).decode("utf-16-le")
        check("marker length", len(plain) - len(text), 11)
        check("obscured text", plain[11:], text)
        mine = base64.b64encode(crypt(("0" * 11 + text).encode("utf-16-le"), True)).decode()
        check("revealed text", run(folder, "reveal", mine).decode(), text)

    data = bytes(range(0, 250, 7))
    check("obscured bytes", crypt(bytes.fromhex(run(folder, "obscure-bytes", data.hex()).decode()), False), data)
    check("revealed bytes", bytes.fromhex(run(folder, "reveal-bytes", crypt(data, True).hex()).decode()), data)

for failure in failures:
    print(failure)
print("failures:", len(failures))
sys.exit(1 if failures else 0)
