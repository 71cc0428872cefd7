#!/bin/sh
# PROGRAM --no-such-option ends with status 2 and names the option on standard error, with
# nothing on standard output, without a display (orvane too: it reads its options before it
# opens a window).
set -eu
program=$1
name=$(basename "$program")
err=$(mktemp)
trap 'rm -f "$err"' EXIT
status=0
out=$(env -i PATH=/usr/bin:/bin "$program" --no-such-option 2>"$err") || status=$?
failed=0
[ "$status" -eq 2 ] || { echo "$name --no-such-option: exit status $status"; failed=1; }
[ -z "$out" ] || { echo "$name --no-such-option wrote to standard output:"; printf '%s\n' "$out"; failed=1; }
grep -q -- "--no-such-option" "$err" || {
  echo "$name --no-such-option: the option is not named on standard error:"
  cat "$err"
  failed=1
}
exit $failed
