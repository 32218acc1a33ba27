#!/usr/bin/env python3
"""The IPv4 addresses a Wine program lists against the host's own (`ip -4 -o addr`, loopback left out).

   compare_addresses.py WINE_RUN PROGRAM
"""
import subprocess
import sys

wine_run, program = sys.argv[1], sys.argv[2]
listed = subprocess.run([wine_run, program], capture_output=True, text=True, timeout=120)
if listed.returncode != 0:
    sys.exit(f"the program failed ({listed.returncode}): {listed.stdout}{listed.stderr}")
ours = sorted(line.strip() for line in listed.stdout.splitlines() if line.strip())
host = []
for line in subprocess.run(["ip", "-4", "-o", "addr"], capture_output=True, text=True, check=True).stdout.splitlines():
    fields = line.split()
    address = fields[fields.index("inet") + 1].split("/")[0]
    if not address.startswith("127."):
        host.append(address)
host.sort()
print("listed:", ours)
print("host:  ", host)
if not host or ours != host:
    sys.exit("the lists differ")
