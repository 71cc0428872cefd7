#!/bin/sh
# PROGRAM OPTION (--help or --version) exits with status 0 and prints the program's name on
# standard output, and nothing on standard error.
set -eu
program=$1 option=$2
name=$(basename "$program")
err=$(mktemp)
trap 'rm -f "$err"' EXIT
status=0
out=$("$program" "$option" 2>"$err") || status=$?
failed=0
[ "$status" -eq 0 ] || { echo "$name $option: exit status $status"; failed=1; }
case $out in
  *"$name"*) ;;
  *) echo "$name $option: the name is missing from standard output:"; printf '%s\n' "$out"; failed=1 ;;
esac
if [ -s "$err" ]; then
  echo "$name $option wrote to standard error:"
  cat "$err"
  failed=1
fi
exit $failed
