#!/usr/bin/env python3
"""Writes the expected values of the utility tests: md5sum of RFC 1321's texts, and this machine's processor
from /proc/cpuinfo (the Wine program runs CPUID on the same processor).

utilities_cases.py OUT.inc
"""
import subprocess
import sys

TEXTS = ["", "a", "abc", "message digest", "abcdefghijklmnopqrstuvwxyz",
         "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "1234567890" * 8]


def cpu():
    fields = {}
    with open("/proc/cpuinfo") as f:
        for line in f:
            if not line.strip():
                break
            key, _, value = line.partition(":")
            fields[key.strip()] = value.strip()
    return fields


lines = ["struct Md5Case { const char* text; const char* digest; };",
         "inline constexpr Md5Case kMd5Cases[] = {"]
for text in TEXTS:
    digest = subprocess.run(["md5sum"], input=text.encode(), capture_output=True, check=True).stdout.split()[0]
    lines.append('    {"%s", "%s"},' % (text, digest.decode()))
lines.append("};")
info = cpu()
lines.append('inline constexpr char kCpuVendor[] = "%s";' % info["vendor_id"])
lines.append('inline constexpr char kCpuModelName[] = "%s";' % info["model name"].replace('"', '\\"'))
lines.append("inline constexpr int kCpuFamily = %d;" % int(info["cpu family"]))
lines.append("inline constexpr int kCpuModel = %d;" % int(info["model"]))
with open(sys.argv[1], "w") as f:
    f.write("\n".join(lines) + "\n")
