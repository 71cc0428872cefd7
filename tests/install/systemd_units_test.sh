#!/bin/sh
# velmara-update's installed systemd user units load without a word from systemd's own checker,
# and the service runs the installed program. (They are off until the user enables them: the
# install holds no link that would enable them, which install_files sees.)
set -eu
stage=$1
units=$stage/usr/lib/systemd/user
if ! command -v systemd-analyze >/dev/null; then
  echo "systemd-analyze is missing: the units are not checked"
  exit 0
fi
grep -qx 'ExecStart=/usr/bin/velmara-update' "$units/velmara-update.service" || {
  echo "velmara-update.service does not run /usr/bin/velmara-update:"
  cat "$units/velmara-update.service"
  exit 1
}
# The checker wants the program where the unit names it: the staged one stands in.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sed "s|^ExecStart=/usr/bin/|ExecStart=$stage/usr/bin/|" "$units/velmara-update.service" \
  >"$work/velmara-update.service"
cp "$units/velmara-update.timer" "$work/"
status=0
report=$(cd "$work" && systemd-analyze verify --man=no ./velmara-update.service \
  ./velmara-update.timer 2>&1) || status=$?
if [ "$status" -ne 0 ] || [ -n "$report" ]; then
  echo "systemd-analyze verify (status $status):"
  printf '%s\n' "$report"
  exit 1
fi
