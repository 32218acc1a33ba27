#!/usr/bin/env bash
# One Windows process writes a registry value; `wine reg query` must then show it, and `wine reg delete`
# removes the key again.
#   reg_query.sh WINE_RUN WRITER KEY
set -euo pipefail
wine_run=$1 writer=$2 key=$3
value="written-by-$$"
"$wine_run" "$writer" "${key#HKCU\\}" Probe "$value"
out=$("$wine_run" reg query "$key" /v Probe)
echo "$out"
grep -q "Probe.*REG_SZ.*$value" <<<"$out"
"$wine_run" reg delete "$key" /f
if "$wine_run" reg query "$key" >/dev/null 2>&1; then
  echo "the key is still there after reg delete" >&2
  exit 1
fi
