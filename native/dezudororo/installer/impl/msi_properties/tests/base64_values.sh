#!/bin/bash
# Writes the expected Base64 values of the test passwords, encoded by coreutils base64 from their UTF-8 bytes:
# one "{L"<text>", L"<base64>"}," line per value into the file named by $1.
set -euo pipefail
out=$1
: >"$out"
for value in 'Pa55word!' 'pa"ss' 'пароль' 'ключ "1"' 'a' 'ab' ''; do
  encoded=$(printf '%s' "$value" | base64 -w0)
  escaped=${value//\"/\\\"}
  printf '{L"%s", L"%s"},\n' "$escaped" "$encoded" >>"$out"
done
