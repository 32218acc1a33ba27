#!/usr/bin/env bash
# Linux reads what the Wine back ends wrote into a Linux folder (through Wine's Z: drive): file rotation, the
# stamped line layout, per-identifier files and a shared file of three processes; then the cleaner works on
# files whose ages touch -d set.
# Usage: linux_files.sh <wine-run> <native_logging_test.exe>
set -euo pipefail
emulator=$1 program=$2
dir=$(mktemp -d /tmp/logging-files.XXXXXX)
trap 'rm -rf "$dir"' EXIT
winpath="Z:${dir//\//\\}"

LOGGING_LINUX_FOLDER="$winpath" "$emulator" "$program" --gtest_brief=1 --gtest_filter=LinuxFiles.Write
python3 - "$dir" <<'PY'
import os, re, sys
d = sys.argv[1]
def read(name):
    with open(os.path.join(d, name), "rb") as f:
        return f.read()
# maxSize 100: the second 60-byte record passes it, so both went to the backup and the third starts anew.
backup, live = read("rotating.log.bak"), read("rotating.log")
assert backup == b"1" + b"r" * 58 + b"\n2" + b"r" * 58 + b"\n", backup
assert live == b"3" + b"r" * 58 + b"\n", live
stamped = read("stamped.log").decode()
assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d:\d{3}[+-]\d\d:\d\d \d+ I00000000: a stamped line\r\n",
                    stamped), repr(stamped)
assert sorted(os.listdir(os.path.join(d, "jobs"))) == ["job_17.log", "job_18.log"], os.listdir(os.path.join(d, "jobs"))
assert read("jobs/job_17.log") == b"job seventeen\n" and read("jobs/job_18.log") == b"job eighteen\n"
lines = read("s.log").split(b"\n")
assert lines[-1] == b"", "the shared file ends inside a line"
lines = lines[:-1]
assert len(lines) == 600 and len(set(lines)) == 600, len(lines)
for line in lines:
    assert re.fullmatch(rb"\d+-\d+-x{59}", line), line
per_process = {}
for line in lines:
    pid, index = line.split(b"-")[:2]
    per_process.setdefault(pid, []).append(int(index))
assert len(per_process) == 3 and all(v == list(range(200)) for v in per_process.values()), per_process.keys()
PY

aged="$dir/aged"
mkdir -p "$aged/job_dir.log"
for aging in "a:48 hours ago" "b:30 hours ago" "c:20 hours ago" "d:10 hours ago" "e:5 hours ago" "f:2 hours ago" \
            "g:1 hour ago"; do
  name=${aging%%:*} age=${aging#*:}
  echo "$name" > "$aged/job_$name.log"
  touch -d "$age" "$aged/job_$name.log"
done
echo other > "$aged/other.log"
touch -d "100 hours ago" "$aged/other.log" "$aged/job_dir.log"
LOGGING_LINUX_FOLDER="$winpath" "$emulator" "$program" --gtest_brief=1 --gtest_filter=LinuxFiles.Scan
python3 - "$aged" <<'PY'
import os, sys
left = sorted(os.listdir(sys.argv[1]))
# a and b are older than a day; of c to g the two oldest go beyond three; other names and folders stay.
assert left == ["job_dir.log", "job_e.log", "job_f.log", "job_g.log", "other.log"], left
PY
echo "linux_files: all checks passed"
