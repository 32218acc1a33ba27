#!/bin/bash
# msiinfo (msitools) reads the Property table of a package copy that the simple database changed and
# committed under Wine: the inserted row is there, the deleted one is gone.
#   msiinfo_peer.sh WINE_RUN TEST_PROGRAM
set -euo pipefail
wine_run=$1 program=$2
name=simple_database_peer_$$
folder=$WINEPREFIX/drive_c/$name
rm -rf "$folder" && mkdir -p "$folder"
trap 'rm -rf "$folder"' EXIT
SIMPLE_DATABASE_PEER_FOLDER="C:\\$name" "$wine_run" "$program" --gtest_filter=SimpleDbPeer.* >/dev/null
table=$(msiinfo export "$folder/committed.msi" Property | tr -d '\r')
grep -qxF $'PeerProperty\tcafé 42' <<<"$table" || { echo "inserted row missing:"; echo "$table"; exit 1; }
grep -qxF $'FirstProperty\tone' <<<"$table" || { echo "kept row missing:"; echo "$table"; exit 1; }
if grep -q '^SecondProperty' <<<"$table"; then echo "deleted row still there:"; echo "$table"; exit 1; fi
echo "msiinfo reads the committed rows"
