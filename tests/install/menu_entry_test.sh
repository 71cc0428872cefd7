#!/bin/sh
# The installed menu entry passes desktop-file-validate without errors or warnings, starts the
# installed launcher with the files it is given (%F), and names an icon installed at every size,
# each PNG really that size.
set -eu
stage=$1 id=$2
entry=$stage/usr/share/applications/$id.desktop
failed=0

report=$(desktop-file-validate "$entry" 2>&1) || failed=1
# Hints (such as two main categories, Network and Utility, which are wanted) are not faults.
if printf '%s\n' "$report" | grep -E ': (error|warning):' >/dev/null; then failed=1; fi
[ -z "$report" ] || printf '%s\n' "$report"

# Exec is the launcher and %F: files dropped on the entry or opened with it go to orvane.
exec_line=$(sed -n 's/^Exec=//p' "$entry")
launcher=${exec_line%% *}
[ "$exec_line" = "$launcher %F" ] || { echo "Exec=$exec_line, expected the launcher and %F"; failed=1; }
case $launcher in
  /usr/*) [ -x "$stage$launcher" ] || { echo "Exec=$launcher is not installed"; failed=1; } ;;
  *) echo "Exec=$launcher is not an installed path"; failed=1 ;;
esac

icon=$(sed -n 's/^Icon=//p' "$entry")
[ "$icon" = "$id" ] || { echo "Icon=$icon, expected $id"; failed=1; }
icons=$stage/usr/share/icons/hicolor
[ -f "$icons/scalable/apps/$icon.svg" ] || { echo "no scalable $icon.svg"; failed=1; }
for size in 16 22 24 32 48 64 128 256; do
  png=$icons/${size}x$size/apps/$icon.png
  if [ ! -f "$png" ]; then
    echo "no ${size} px icon"
    failed=1
  elif ! file -b "$png" | grep -q "^PNG image data, $size x $size,"; then
    echo "$png is $(file -b "$png")"
    failed=1
  fi
done
exit $failed
