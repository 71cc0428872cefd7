#!/bin/sh
# Installs the build tree BUILD under the prefix /usr into the empty folder STAGE (DESTDIR).
set -eu
build=$1 stage=$2
rm -rf "$stage"
mkdir -p "$stage"
DESTDIR=$stage cmake --install "$build" --prefix /usr >"$stage.log" || {
  cat "$stage.log"
  exit 1
}
