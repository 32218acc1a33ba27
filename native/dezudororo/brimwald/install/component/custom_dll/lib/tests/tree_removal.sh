#!/usr/bin/env bash
# The tree removal beside Linux: a Linux symbolic link in drive_c to a folder outside the tree (Wine makes no
# junctions), the removal run by the test program, and Linux find listing what it left.
#   tree_removal.sh EMULATOR TEST_PROGRAM
set -euo pipefail
emulator=$1
program=$2
name=dirlink-tree-removal-$$
base=$WINEPREFIX/drive_c/$name
trap 'rm -rf "$base"' EXIT
mkdir -p "$base/root/a/b" "$base/sentinel"
echo keep >"$base/sentinel/keep.txt"
echo deep >"$base/root/a/b/deep.txt"
echo ro >"$base/root/ro.txt"
echo held >"$base/root/held.txt"
ln -s "$base/sentinel" "$base/root/link"
DIRLINK_TREE_ROOT="C:\\$name\\root" "$emulator" "$program" --gtest_filter='LinuxTree.*'
left=$(cd "$base" && find . | LC_ALL=C sort | tr '\n' ' ')
# The link stays under Wine, whose RemoveDirectoryW cannot remove a Linux link; its target is never entered.
expected='. ./root ./root/held.txt ./root/link ./sentinel ./sentinel/keep.txt '
if [ "$left" != "$expected" ]; then
  echo "tree_removal: left [$left], expected [$expected]" >&2
  exit 1
fi
echo "tree_removal: left $left"
