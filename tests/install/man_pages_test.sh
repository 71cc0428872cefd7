#!/bin/sh
# Every installed program has a manual page in section 1 that man renders without a warning
# (the check lintian makes) and whose NAME section mandb can index for whatis and apropos.
set -eu
stage=$1
failed=0
for program in "$stage"/usr/bin/*; do
  name=$(basename "$program")
  page=$stage/usr/share/man/man1/$name.1.gz
  if [ ! -f "$page" ]; then
    echo "$name: no manual page"
    failed=1
    continue
  fi
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
  if [ -n "$warnings" ]; then
    echo "$name.1: $warnings"
    failed=1
  fi
  index=$(lexgrog "$page" 2>&1) || { echo "$index"; failed=1; }
  case $index in
    *": \"$name - "*) ;;
    *) echo "$name.1: NAME section reads $index"; failed=1 ;;
  esac
done
exit $failed
