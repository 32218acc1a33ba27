#!/usr/bin/env bash
# The registry accessor against Wine's reg.exe as the outside reader and writer, both ways.
#   reg_tool.sh WINE_RUN TOOL KEY
set -euo pipefail
wine_run=$1 tool=$2 key=$3
subkey=${key#HKCU\\}
trap '"$wine_run" reg delete "$key" /f >/dev/null 2>&1 || true' EXIT

"$wine_run" "$tool" set "$subkey" Written 'from-accessor-%SystemRoot%' 0
out=$("$wine_run" reg query "$key")
echo "$out"
grep -q 'Written.*REG_EXPAND_SZ.*from-accessor-%SystemRoot%' <<<"$out"
grep -q 'Written.n.*REG_DWORD.*0x2a' <<<"$out"

"$wine_run" reg add "$key" /v Added /t REG_EXPAND_SZ /d 'by-reg-%SystemRoot%' /f
"$wine_run" reg add "$key" /v Added.n /t REG_DWORD /d 7 /f
got=$("$wine_run" "$tool" get "$subkey" Added 0 | tr -d '\r')
echo "$got"
grep -qi '^by-reg-C:\\windows|7$' <<<"$got"
