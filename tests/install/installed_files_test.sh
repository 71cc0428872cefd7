#!/bin/sh
# The installed tree holds exactly the expected files (with their modes), no more, no fewer.
# With the city data left out of the build (third argument OFF) share/velmara is not expected.
set -eu
stage=$1 expected=$2 city_data=$3
actual=$(cd "$stage" && find . ! -type d -printf '%m %p\n' | LC_ALL=C sort)
if [ "$city_data" = ON ]; then
  wanted=$(LC_ALL=C sort "$expected")
else
  wanted=$(grep -v '/usr/share/velmara/' "$expected" | LC_ALL=C sort)
fi
if [ "$actual" != "$wanted" ]; then
  echo "installed files differ from $expected (- expected, + installed):"
  printf '%s\n' "$wanted" >"$stage.expected"
  printf '%s\n' "$actual" >"$stage.actual"
  diff -u "$stage.expected" "$stage.actual" | tail -n +3
  exit 1
fi
# No empty folders either: each one would be left behind or owned for nothing.
empty=$(cd "$stage" && find . -mindepth 1 -type d -empty)
if [ -n "$empty" ]; then
  echo "empty folders installed: $empty"
  exit 1
fi
