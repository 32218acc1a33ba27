#!/usr/bin/env python3
"""The NT directory's listing of a folder in the Wine prefix's drive_c against what os.stat reads on the Linux
side: names ("." and ".." never), sizes, modification times, kinds, hard-link counts and file ids; the folder
holds more entries than one 8 KiB batch.
   winnt_list.py WINE_RUN LIST_PROGRAM"""
import os
import shutil
import subprocess
import sys

wine_run, program = sys.argv[1], sys.argv[2]
name = f"winnt_list_{os.getpid()}"
folder = os.path.join(os.environ["WINEPREFIX"], "drive_c", name)
shutil.rmtree(folder, ignore_errors=True)
os.makedirs(os.path.join(folder, "sub"))
for size in (0, 1, 4097, 100000):
    with open(os.path.join(folder, f"size_{size}.bin"), "wb") as out:
        out.write(b"x" * size)
os.link(os.path.join(folder, "size_1.bin"), os.path.join(folder, "hard_link.bin"))
with open(os.path.join(folder, "caf\u00e9 \u4e2d.txt"), "w") as out:
    out.write("text")
for i in range(200):
    open(os.path.join(folder, f"many_entries_with_long_names_to_pass_one_batch_{i:03}.dat"), "w").close()
os.utime(os.path.join(folder, "size_4097.bin"), ns=(1_500_000_000_123_000_000, 1_600_000_000_456_000_000))

try:
    result = subprocess.run([wine_run, program, "C:\\" + name], capture_output=True, text=True)
    lines = result.stdout.replace("\r", "").splitlines()
    if result.returncode != 0 or not lines or lines[-1] != "ok":
        sys.exit(f"the lister failed ({result.returncode}): {result.stderr.strip()}")
    listed = {}
    for line in lines[:-1]:
        hex_name, size, allocated, mtime, kind, links, file_id = line.split("\t")
        units = bytes.fromhex(hex_name)
        entry = bytes(b for i in range(0, len(units), 2) for b in (units[i + 1], units[i])).decode("utf-16-le")
        if entry in listed:
            sys.exit(f"listed twice: {entry}")
        listed[entry] = (int(size), int(allocated), int(mtime), int(kind), int(links), int(file_id))
    expected = sorted(os.listdir(folder))
    if sorted(listed) != expected:
        sys.exit(f"names differ: listed {sorted(set(listed) - set(expected))}, "
                 f"missing {sorted(set(expected) - set(listed))}")
    failures = []
    for entry, (size, allocated, mtime, kind, links, file_id) in listed.items():
        st = os.stat(os.path.join(folder, entry))
        directory = os.path.isdir(os.path.join(folder, entry))
        want = {"kind": 128 if directory else 0, "mtime": st.st_mtime_ns // 1_000_000}
        got = {"kind": kind, "mtime": mtime}
        if not directory:
            want.update(size=st.st_size, links=st.st_nlink)
            got.update(size=size, links=links)
            if allocated < size and allocated != 0:
                failures.append(f"{entry}: allocated {allocated} below size {size}")
        if got != want:
            failures.append(f"{entry}: listed {got}, os.stat {want}")
    if listed["size_4097.bin"][2] != 1_600_000_000_456:
        failures.append(f"size_4097.bin: time {listed['size_4097.bin'][2]}")
    if listed["hard_link.bin"][5] != listed["size_1.bin"][5] or listed["size_1.bin"][5] == 0:
        failures.append("hard links carry different file ids")
    if len({value[5] for value in listed.values()}) != len(listed) - 1:
        failures.append("file ids are not unique per file")
    if failures:
        sys.exit("\n".join(failures))
    print(f"{len(listed)} entries match os.stat")
finally:
    shutil.rmtree(folder, ignore_errors=True)
