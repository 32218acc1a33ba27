#!/usr/bin/env bash
# The "TavrixProductFamily" row of each built test package as msiinfo reads it: "Tollvanis", "tollvanis",
# "tollvanís", none.
# family_rows.sh UPPER.msi LOWER.msi OTHER.msi NONE.msi
set -euo pipefail
row() { msiinfo export "$1" Property | tr -d '\r' | grep '^TavrixProductFamily' || true; }
expect() {
  local got
  got=$(row "$1")
  if [ "$got" != "$2" ]; then echo "$1: got '$got', expected '$2'" >&2; exit 1; fi
}
expect "$1" $'TavrixProductFamily\tTollvanis'
expect "$2" $'TavrixProductFamily\ttollvanis'
expect "$3" $'TavrixProductFamily\ttollvan\u00eds'
expect "$4" ''
echo "family rows as expected"
