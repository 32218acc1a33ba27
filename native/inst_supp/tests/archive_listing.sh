#!/usr/bin/env bash
# The module's appended archive holds the empty English catalogue, the Russian one and the locales "en,ru".
set -euo pipefail
module=$1
listing=$(unzip -l "$module" 2>/dev/null || true)
for entry in fennik.msg ru/fennik.msg locales; do
  if ! grep -Eq "[[:space:]]${entry//./\\.}\$" <<<"$listing"; then
    echo "missing $entry in the archive of $module:"
    echo "$listing"
    exit 1
  fi
done
if ! grep -Eq "^[[:space:]]+0[[:space:]].*[[:space:]]fennik\.msg\$" <<<"$listing"; then
  echo "the root fennik.msg is not empty:"
  echo "$listing"
  exit 1
fi
locales=$(unzip -p "$module" locales 2>/dev/null || true)
[ "$locales" = "en,ru" ] || { echo "locales: '$locales'"; exit 1; }
echo "archive of $module: ok"
