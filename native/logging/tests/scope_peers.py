#!/usr/bin/env python3
"""Log-scope files of the Windows peer read by Linux gzip tools: gzip -t, zcat and python's gzip. Damaged tails
are made here (head -c, truncate, python) before the Windows side reopens the file. DLL_PEER reaches the
library through logging.dll.
   scope_peers.py WINE_RUN SCOPE_PEER DLL_PEER"""
import glob
import gzip
import os
import re
import subprocess
import sys
import tempfile
import time
import zlib

wine_run, peer, dll_peer = sys.argv[1], sys.argv[2], sys.argv[3]
failures = []
BEGIN = b"\n------ begin of restored log ------\n"
END = b"\n------ end of restored log ------\n"
LINE = re.compile(rb"^line (\d{6}) ([0-9a-f]{32})$")


def check(what, got, expected):
    if got != expected:
        shown = lambda v: v if not isinstance(v, bytes) or len(v) < 300 else v[:150] + b"..." + v[-150:]
        failures.append(f"{what}: got {shown(got)!r}, expected {shown(expected)!r}")


def line(i):
    parts = [(((i + 1) * 2654435761 * k) + k * 97) % 2**32 for k in range(1, 5)]
    return b"line %06d " % i + b"".join(b"%08x" % p for p in parts) + b"\n"


def windows(path):
    return "Z:" + path.replace("/", "\\")


def run(*args, program=None, **kwargs):
    for _ in range(3):
        result = subprocess.run([wine_run, program or peer, *args], capture_output=True, **kwargs)
        # Wine now and then fails to create the process at all on a loaded machine; the peer never ran then.
        if result.returncode == 0 or b"ShellExecuteEx failed" not in result.stderr:
            break
    if result.returncode != 0:
        # What the peer (or Wine) said, so that a failure in a loaded run can be read from the log.
        sys.stderr.write(f"scope_peer {' '.join(args)}: exit status {result.returncode}\n"
                         f"stdout: {result.stdout[-2000:]!r}\nstderr: {result.stderr[-4000:]!r}\n")
        raise subprocess.CalledProcessError(result.returncode, result.args, result.stdout, result.stderr)
    return result


def gzip_ok(path):
    return subprocess.run(["gzip", "-t", path], capture_output=True).returncode == 0


def zcat(path):
    return subprocess.run(["zcat", path], check=True, capture_output=True).stdout


def members(data):
    """The texts of the gzip members of data, in order."""
    texts = []
    while data:
        inflater = zlib.decompressobj(16 + zlib.MAX_WBITS)
        texts.append(inflater.decompress(data))
        data = inflater.unused_data
    return texts


def member(text):
    return gzip.compress(text, compresslevel=5, mtime=0)


def current(folder, prefix):
    return os.path.join(folder, f"{prefix}.0.log.gz")


def all_files_pass(folder, what):
    for path in sorted(glob.glob(os.path.join(folder, "*.gz"))):
        check(f"{what}: gzip -t {os.path.basename(path)}", gzip_ok(path), True)


with tempfile.TemporaryDirectory() as root:
    # Members: several flushes, a line longer than a member's limit, read back in order by every reader.
    folder = os.path.join(root, "members")
    os.mkdir(folder)
    run("write", windows(folder), "m", "1", "0xFFFFFFFF", "10", "3000", "700", "1500", "70000")
    path = current(folder, "m")
    expected = b"".join(b"L" * 70000 + b"\n" if i == 1500 else line(i) for i in range(3000))
    check("members: gzip -t", gzip_ok(path), True)
    check("members: zcat", zcat(path), expected)
    with open(path, "rb") as f:
        data = f.read()
    check("members: python gzip", gzip.decompress(data), expected)
    texts = members(data)
    check("members: last member empty (closed at the end)", texts[-1], b"")
    check("members: no line starts past the limit", all(t[:-1].rfind(b"\n") + 1 < 65536 for t in texts), True)
    check("members: the long line whole in one member", sum(b"L" * 70000 in t for t in texts), 1)
    check("members: more than one member", len(texts) > 4, True)
    check("members: every member whole lines", all(t == b"" or t.endswith(b"\n") for t in texts), True)

    # Appending to a valid file: the earlier members stay byte for byte, the trailing empty member goes.
    before = data
    run("reopen", windows(folder), "m", "appended")
    with open(path, "rb") as f:
        after = f.read()
    check("append: earlier members kept", after[: len(before) - 20], before[:-20])
    check("append: zcat", zcat(path), expected + b"appended\n")

    # Damaged tails made here; the reopened channel cuts them, restores what is readable, adds one line.
    good = member(b"".join(line(i) for i in range(50)))
    broken_text = b"".join(line(i) for i in range(50, 80))
    with_crc = bytearray(member(broken_text))
    with_crc[-8] ^= 0xFF
    cases = [
        # name, bytes, shell step, expected text before "after"
        ("missing", None, None, b""),
        ("eighteen", bytes(range(18)), None, b""),
        ("empty-last", good + member(b""), None, gzip.decompress(good)),
        ("no-trailer", good + member(broken_text), ["truncate", "-s", "-8"],
         gzip.decompress(good) + BEGIN + broken_text + END),
        ("cut-deflate", good + member(broken_text), ["head-c", "-200"], None),
        ("only-broken", member(broken_text), ["truncate", "-s", "-8"], BEGIN + broken_text + END),
        ("only-empty", member(b""), None, b""),
        ("crc", good + bytes(with_crc), None, gzip.decompress(good)),
    ]
    traces = {
        "missing": [b"process=", b"LogScope d.0.log.gz"],
        "eighteen": [b"gzWriter(d.0.log.gz): Verifying size=18", b"gzWriter(d.0.log.gz): size is too small"],
        "empty-last": [b"gzWriter(d.0.log.gz): last chunk is correct. offset=0 length=%d" % len(gzip.decompress(good))],
        "no-trailer": [b"gzWriter(d.0.log.gz): restored %d bytes of damaged chunk" % len(broken_text)],
        "only-broken": [b"gzWriter(d.0.log.gz): restored %d bytes of damaged chunk" % len(broken_text)],
        "crc": [b"gzWriter(d.0.log.gz): Verifying size="],
    }
    for name, content, step, text in cases:
        folder = os.path.join(root, name)
        os.mkdir(folder)
        path = current(folder, "d")
        if content is not None:
            with open(path, "wb") as f:
                f.write(content)
        if step and step[0] == "truncate":
            subprocess.run(step + [path], check=True)
        elif step and step[0] == "head-c":
            cut = subprocess.run(["head", "-c", step[1], path], check=True, capture_output=True).stdout
            with open(path, "wb") as f:
                f.write(cut)
        run("reopen", windows(folder), "d", "after")
        check(f"{name}: gzip -t", gzip_ok(path), True)
        got = zcat(path)
        if text is not None:
            check(f"{name}: zcat", got, text + b"after\n")
        else:
            # Cut inside the deflate data: a prefix of the broken text comes back between the markers.
            head = gzip.decompress(good)
            check(f"{name}: good part", got[: len(head)], head)
            rest = got[len(head):]
            check(f"{name}: markers", rest.startswith(BEGIN) and rest.endswith(END + b"after\n"), True)
            restored = rest[len(BEGIN): -len(END + b"after\n")]
            check(f"{name}: restored prefix", broken_text.startswith(restored) and len(restored) > 0, True)
        check(f"{name}: no file 1", os.path.exists(os.path.join(folder, "d.1.log.gz")), False)
        with open(os.path.join(folder, "trace.log"), "rb") as f:
            trace = f.read()
        for expected_trace in traces.get(name, []):
            check(f"{name}: trace {expected_trace!r}", expected_trace in trace, True)
        check(f"{name}: restored only when damaged", b"restored" in trace, name in ("no-trailer", "cut-deflate", "only-broken"))

    # Tails that cannot be checked: the file moves to number 1 unchanged, a new file 0 begins. A set of one
    # file has no number 1: the file is set aside under that name all the same, and the report names it.
    noise = bytes((i * 7919 + 13) % 251 for i in range(200000))
    huge = member(b"H" * 140000 + b"\n")
    for name, content, max_files in [("noise", noise, "10"), ("huge-member", huge, "10"), ("noise-one", noise, "1"),
                                     ("huge-member-one", huge, "1")]:
        folder = os.path.join(root, name)
        os.mkdir(folder)
        with open(current(folder, "u"), "wb") as f:
            f.write(content)
        run("reopen", windows(folder), "u", "fresh", max_files)
        with open(os.path.join(folder, "u.1.log.gz"), "rb") as f:
            check(f"{name}: rotated out unchanged", f.read(), content)
        check(f"{name}: new file 0", zcat(current(folder, "u")), b"fresh\n")
        check(f"{name}: gzip -t file 0", gzip_ok(current(folder, "u")), True)
        with open(os.path.join(folder, "trace.log"), "rb") as f:
            trace = f.read()
        check(f"{name}: reported", b"gzWriter(u.0.log.gz): the end of the log cannot be checked" in trace, True)
        if max_files == "1":
            check(f"{name}: named", b"it is kept as u.1.log.gz" in trace, True)

    # Rotation by size: every file of the set passes, and together they hold the lines in order.
    folder = os.path.join(root, "rotate")
    os.mkdir(folder)
    run("write", windows(folder), "r", "1", "20000", "5", "4000", "200")
    all_files_pass(folder, "rotate")
    names = sorted(glob.glob(os.path.join(folder, "r.*.log.gz")),
                   key=lambda p: -int(os.path.basename(p).split(".")[1]))
    check("rotate: five files", len(names), 5)
    text = b"".join(zcat(p) for p in names)
    check("rotate: the newest lines in order", text, b"".join(
        line(i) for i in range(4000 - text.count(b"\n"), 4000)))

    # Text files: compress 0 plain, compress 2 rotated files gzip-compressed, no ".tmp" left.
    for compress in ("0", "2"):
        folder = os.path.join(root, "text" + compress)
        os.mkdir(folder)
        run("write", windows(folder), "t", compress, "8000", "4", "1000", "0")
        rotated = sorted(glob.glob(os.path.join(folder, "t.[1-9].log*")))
        check(f"text {compress}: three rotated", len(rotated), 3)
        check(f"text {compress}: no .tmp", glob.glob(os.path.join(folder, "*.tmp")), [])
        for p in rotated:
            check(f"text {compress}: name of {os.path.basename(p)}", p.endswith(".gz"), compress == "2")
            if compress == "2":
                check(f"text {compress}: gzip -t {os.path.basename(p)}", gzip_ok(p), True)
        parts = [zcat(p) if compress == "2" else open(p, "rb").read() for p in reversed(rotated)]
        with open(os.path.join(folder, "t.0.log"), "rb") as f:
            parts.append(f.read())
        joined = b"".join(parts)
        check(f"text {compress}: lines in order", joined, b"".join(
            line(i) for i in range(1000 - joined.count(b"\n"), 1000)))
        check(f"text {compress}: files near the limit", all(len(p) <= 8000 + 60 for p in parts), True)

    # Two channels with one file prefix: the second writes under a prefix made of its address, and says so.
    folder = os.path.join(root, "clash")
    os.mkdir(folder)
    run("clash", windows(folder), "same")
    check("clash: first", zcat(current(folder, "same")), b"to the first\n")
    with open(os.path.join(folder, "trace.log"), "rb") as f:
        said = re.search(rb"!!! Two LogScope backends with the same prefix\. Using autogenerated prefix: (\w+)", f.read())
    check("clash: said", said is not None, True)
    if said:
        check("clash: second", zcat(current(folder, said.group(1).decode())), b"to the second\n")

    # A program that ends with its channel open: the end of the program writes the queue out.
    folder = os.path.join(root, "leave")
    os.mkdir(folder)
    run("leave", windows(folder), "e", "last words", timeout=60)
    check("leave: gzip -t", gzip_ok(current(folder, "e")), True)
    check("leave: zcat", zcat(current(folder, "e")), b"last words\n")

    # The same through logging.dll: its teardown at the process's end runs when the system has ended the
    # writer thread already; the lines still queued are written by the ending thread. A teardown that waited
    # for the writer thread would never end.
    folder = os.path.join(root, "leave-dll")
    os.mkdir(folder)
    started = time.monotonic()
    try:
        run("leave", windows(folder), "300", program=dll_peer, timeout=60)
    except subprocess.TimeoutExpired:
        failures.append("leave-dll: the program did not end")
    print(f"leave-dll: ended after {time.monotonic() - started:.1f} s")
    check("leave-dll: gzip -t", gzip_ok(current(folder, "kept")), True)
    check("leave-dll: zcat", zcat(current(folder, "kept")), b"".join(b"kept %d\n" % i for i in range(300)))

    # The same with the writer thread inside a pass when the system ends it: more than the 8 MiB of an
    # immediate pass queued at once, so that pass is still compressing (and rotating) when main returns. The
    # ending thread finishes what the pass left: every file passes, every line is there once, in order.
    folder = os.path.join(root, "leave-busy")
    os.mkdir(folder)
    count, width = 12000, 1024
    try:
        run("leave", windows(folder), str(count), str(width), program=dll_peer, timeout=120)
    except subprocess.TimeoutExpired:
        failures.append("leave-busy: the program did not end")
    all_files_pass(folder, "leave-busy")
    names = sorted(glob.glob(os.path.join(folder, "kept.*.log.gz")),
                   key=lambda p: -int(os.path.basename(p).split(".")[1]))
    unpacked = b"".join(subprocess.run(["zcat", p], capture_output=True).stdout for p in names)
    digits = lambda i: b"".join(b"%08x" % ((i * 2654435761 + j * 40503) % 2**32) for j in range(width // 8))
    check("leave-busy: the lines", unpacked, b"".join(b"kept %d %s\n" % (i, digits(i)) for i in range(count)))

    # FreeLibrary with the channel open: after the last Logging_Deinitialize the library unloads (its threads
    # stopped and joined before); without it the threads keep it loaded and the process's end writes the set.
    # An unload that joined the threads inside the loader's lock would never end.
    for name, extra, loaded in [("unload", ["deinitialize"], 0), ("unload-kept", [], 1)]:
        folder = os.path.join(root, name)
        os.mkdir(folder)
        started = time.monotonic()
        said = b""
        try:
            said = run("unload", windows(folder), "300", *extra, program=dll_peer, timeout=60).stdout
        except subprocess.TimeoutExpired:
            failures.append(f"{name}: the program did not end")
        print(f"{name}: ended after {time.monotonic() - started:.1f} s")
        check(f"{name}: said", said.strip(), b"tune 0 loaded %d" % loaded)
        check(f"{name}: gzip -t", gzip_ok(current(folder, "kept")), True)
        unpacked = subprocess.run(["zcat", current(folder, "kept")], capture_output=True).stdout
        check(f"{name}: zcat", unpacked, b"".join(b"kept %d\n" % i for i in range(300)))

    # A level 5 record is in a closed member before the call returns: zcat sees it while the writer runs.
    folder = os.path.join(root, "critical")
    os.mkdir(folder)
    process = subprocess.Popen([wine_run, peer, "critical", windows(folder), "c"], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE)
    ready = process.stdout.readline()
    check("critical: ready", ready.strip(), b"ready")
    path = current(folder, "c")
    check("critical: gzip -t while running", gzip_ok(path), True)
    check("critical: zcat while running", zcat(path), b"critical record\n")
    process.communicate(b"done\n", timeout=60)
    check("critical: exit", process.returncode, 0)

    # A writer ended by TerminateProcess in mid-traffic, then started again: every file passes, and only
    # lines after the last flushed one may be missing.
    folder = os.path.join(root, "kill")
    os.mkdir(folder)
    killed = run("kill", windows(folder), "k", "30000").stdout
    last = int(killed.split()[1])
    run("reopen", windows(folder), "k", "after restart")
    all_files_pass(folder, "kill")
    names = sorted(glob.glob(os.path.join(folder, "k.*.log.gz")),
                   key=lambda p: -int(os.path.basename(p).split(".")[1]))
    check("kill: rotated during traffic", len(names) > 2, True)
    indices, others = [], []
    for text_line in b"".join(zcat(p) for p in names).split(b"\n"):
        found = LINE.match(text_line)
        if found and line(int(found.group(1))) == text_line + b"\n":
            indices.append(int(found.group(1)))
        elif text_line not in (b"", b"after restart", BEGIN.strip(), END.strip()):
            others.append(text_line)
    check("kill: lines in order, none twice", indices == sorted(set(indices)), True)
    check("kill: set not full", len(names) < 100, True)
    check("kill: nothing flushed missing", set(range(0, last + 1)) - set(indices), set())
    check("kill: at most one cut line", len(others) <= 1, True)

for failure in failures:
    print(failure)
print("failures:", len(failures))
sys.exit(1 if failures else 0)
