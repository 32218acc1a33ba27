#!/usr/bin/env bash
# The payloads of the markers as Linux reads them: base64 -d gives a UTF-8 XML packet with its byte-order
# mark that xmllint accepts, holding the error or the interaction's three strings.
#   marker_payloads.sh WINE_RUN MARKER_TOOL
set -euo pipefail
wine_run=$1 tool=$2
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
"$wine_run" "$tool" "Z:${folder//\//\\}"
failures=0
fail() { echo "$1"; failures=$((failures + 1)); }

payload() {  # FILE PREFIX: the decoded payload into FILE.xml
  local line
  line=$(tr -d '\r\n' <"$folder/$1.txt")
  [[ $line == "$2"* ]] || fail "$1: no prefix '$2' in '$line'"
  printf '%s' "${line#"$2"}" | base64 -d >"$folder/$1.xml" || fail "$1: base64 -d refused the payload"
  [ "$(head -c 19 "$folder/$1.xml" | od -An -tx1 | tr -d ' \n')" = "efbbbf3c584d4c5f53455249414c495a45523e" ] ||
    fail "$1: the packet does not begin with the byte-order mark and <XML_SERIALIZER>"
  xmllint --noout "$folder/$1.xml" || fail "$1: xmllint refused the packet"
}

payload error '{09FC4C04-FD7F-4f4c-967A-62597EBA9218} Common::Error (Base64) = '
error_text=$(xmllint --xpath 'string(/XML_SERIALIZER/SerializedObject)' "$folder/error.xml")
[ -n "$error_text" ] || fail "error: empty SerializedObject"
base64 -d <<<"$error_text" >/dev/null || fail "error: the error record is no Base64"

payload interaction '{031CFD74-4BC4-4BE3-9F84-5ACE6C9D8D30} interaction '
for i in 1 2 3; do
  items[$i]=$(xmllint --xpath "string(/XML_SERIALIZER/SerializedObject/vector/item[$i])" "$folder/interaction.xml")
done
[ "${items[1]}" = "Заголовок" ] || fail "interaction: caption '${items[1]}'"
[ "${items[2]}" = "Go on? <yes> & no" ] || fail "interaction: text '${items[2]}'"
[ "${items[3]}" = "-1" ] || fail "interaction: flags '${items[3]}'"
count=$(xmllint --xpath 'count(/XML_SERIALIZER/SerializedObject/vector/*)' "$folder/interaction.xml")
[ "$count" = 3 ] || fail "interaction: $count elements in the vector"

[ "$failures" = 0 ] || exit 1
echo "marker payloads: ok"
