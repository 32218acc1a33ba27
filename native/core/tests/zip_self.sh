#!/usr/bin/env bash
# The program with an archive appended lists the same names and bytes as unzip reads from the same file.
#   zip_self.sh EMULATOR PROGRAM.exe
set -euo pipefail
emulator=$1 program=$2
listed=$("$emulator" "$program" | tr -d '\r')
[ "$(tail -n 1 <<<"$listed")" = ok ] || { echo "the program failed: $listed" >&2; exit 1; }
expected=""
# unzip warns about the program in front of the archive (status 1) and reads on.
while IFS= read -r name; do
  bytes=$(unzip -p "$program" "$name" 2>/dev/null | od -An -v -tx1 | tr -d ' \n' || true)
  expected+="$name"$'\t'"$bytes"$'\n'
done < <(unzip -Z1 "$program" 2>/dev/null || true)
if [ "$(head -n -1 <<<"$listed")" != "${expected%$'\n'}" ]; then
  echo "the program listed:" >&2; head -n -1 <<<"$listed" | cut -c1-80 >&2
  echo "unzip read:" >&2; cut -c1-80 <<<"$expected" >&2
  exit 1
fi
