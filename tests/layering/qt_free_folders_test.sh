#!/bin/sh
# Lists every include of a Qt header or of a ui/ folder's file from a Qt-free folder; fails when
# there is one. Usage: qt_free_folders_test.sh SOURCE_DIR
set -eu
cd "$1"
folders="common geoip main/core downloader/core mapservice tools"
found=$(find $folders -path common/ui -prune -o \( -name '*.cpp' -o -name '*.h' \) -print |
  xargs grep -HnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](Q[A-Za-z]*|Qt[A-Za-z]*/[^>"]*|[^>"]*/ui/[^>"]*)[>"]' || true)
if [ -n "$found" ]; then
  echo "Qt-free folders include Qt or ui/ headers:"
  echo "$found"
  exit 1
fi
echo "no Qt or ui/ include in: $folders (common/ui excepted)"
