#!/usr/bin/env bash
# The three test modules' archives as unzip reads them: each holds resource.xml, whose component-GUID string
# is a GUID, absent, or not a GUID.
set -euo pipefail
check() {
  local module=$1 expected=$2
  local listing table value
  # unzip warns about the module's bytes before the archive (status 1).
  listing=$(unzip -l "$module" 2>/dev/null || true)
  grep -Eq '[[:space:]]resource\.xml$' <<<"$listing" || { echo "no resource.xml in $module"; exit 1; }
  table=$(unzip -p "$module" resource.xml 2>/dev/null || true)
  value=$(sed -n 's|.*name="app_backup_custom_action_component_guid">\([^<]*\)<.*|\1|p' <<<"$table")
  [ "$value" = "$expected" ] || { echo "$module: '$value', not '$expected'"; exit 1; }
}
check "$1" "{4B8D2F6A-1C3E-4A5B-9D7F-0E2C4A6B8D1F}"
check "$2" ""
check "$3" "not-a-guid"
echo "resources: ok"
