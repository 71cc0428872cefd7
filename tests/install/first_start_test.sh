#!/bin/sh
# The Debian package as a new user meets it: the package in OUT is unpacked into a folder (or,
# with --installed, the one installed under /usr is used), its menu command (the launcher) is
# started under a virtual X display with an empty home folder, and the window must open with a
# database and no question. Then a user's steps, by mouse and keys: the first toolbar button,
# 81.2.69.142 typed into "Find IP", OK, and "Copy Items" from the new row's menu; the clipboard
# must place the address in London. Pictures of the window are left in OUT: first_start.png as it
# opened, first_locate.png with London found (first_start_failed.png of the screen on a failure).
#   first_start_test.sh OUT               the package OUT/velmara_*.deb, unpacked
#   first_start_test.sh --installed OUT   the installed package; then also the database question
#                                         in an empty folder, answered Yes: tolvek fills it
set -eu
if [ -z "${VELMARA_FIRST_START_DISPLAY:-}" ]; then
  VELMARA_FIRST_START_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1024x768x24" sh "$0" "$@"
fi

installed=0
if [ "$1" = --installed ]; then
  installed=1
  shift
fi
out=$1

work=$(mktemp -d)
orvane_pid=
cleanup() {
  [ -n "$orvane_pid" ] && kill "$orvane_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
if [ $installed -eq 1 ]; then
  launcher=$(sed -n 's/^Exec=//p' /usr/share/applications/org.velmara.orvane.desktop | cut -d ' ' -f 1)
else
  dpkg-deb -x "$(ls "$out"/velmara_*.deb)" "$work/root"
  launcher=$work/root/usr/libexec/velmara/orvane-launcher
fi
mkdir -p "$work/home"

# A new user: an empty home, nothing of the XDG folders set.
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME
export HOME="$work/home"
if [ "$(id -u)" -eq 0 ]; then
  # Chromium refuses its sandbox as root; the programs themselves never switch it off.
  export QTWEBENGINE_DISABLE_SANDBOX=1
fi
export QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu --disable-background-networking"
export QT_QPA_PLATFORM=xcb

"$launcher" >"$work/orvane.log" 2>&1 &
orvane_pid=$!

fail() {
  echo "first start: $*"
  import -window root "$out/first_start_failed.png" 2>/dev/null || true
  echo "orvane's output:"
  cat "$work/orvane.log"
  exit 1
}

# wait_until SECONDS MESSAGE COMMAND...: runs the command every tenth of a second until it
# succeeds; fails the test with the message once SECONDS have passed first.
wait_until() {
  seconds=$1
  message=$2
  shift 2
  deadline=$(($(date +%s) + seconds))
  until "$@"; do
    [ "$(date +%s)" -lt "$deadline" ] || fail "$message"
    sleep 0.1
  done
}

window=$(timeout 60 xdotool search --sync --onlyvisible --name '^Velmara$' | head -n 1) ||
  fail "the main window did not open within 60 s"
folder=$HOME/.local/share/velmara
[ -L "$folder/GeoLiteCity.dat" ] || fail "the data folder has no database: $(ls -la "$folder")"
[ -L "$folder/asn.mmdb" ] || fail "the data folder has no network data: $(ls -la "$folder")"
# The "DB missing" box would be a second window captioned with the program's name. It is asked
# before the window first shows, which waits for the answer: with the window on the screen, a
# question would be open now, and none comes later.
if xdotool search --onlyvisible --name '^orvane$' >/dev/null 2>&1; then
  fail "a question came up at the first start"
fi
import -window "$window" "$out/first_start.png" 2>/dev/null || true

# The window is 536 by 502 pixels: the toolbar's first button at its top left, the result list
# at the bottom above the status bar, its first row under the header.
xdotool mousemove --window "$window" 11 11 click 1
dialog=$(timeout 20 xdotool search --sync --onlyvisible --name '^Find IP$' | head -n 1) ||
  fail "the Find IP dialog did not open"
xdotool windowfocus --sync "$dialog" type --delay 20 "81.2.69.142"
# The field takes digits and dots only (Return would be an "Invalid key"): OK is clicked, at the
# middle of the button in the 167 by 116 pixel dialog.
xdotool mousemove --window "$dialog" 79 93 click 1

# OK locates the address, adds its row and closes the dialog.
dialog_closed() { ! xdotool search --onlyvisible --name '^Find IP$' >/dev/null 2>&1; }
wait_until 60 "the Find IP dialog did not close" dialog_closed
geometry=$(xdotool getwindowgeometry --shell "$window")
height=$(printf '%s\n' "$geometry" | sed -n 's/^HEIGHT=//p')
# The status bar is 19 pixels high, the list above it 131, its header about 20. The row's menu
# opens as one more window of the program's.
row_y=$((height - 19 - 131 + 28))
program_windows() { xdotool search --onlyvisible --class '^orvane$' 2>/dev/null | wc -l; }
windows=$(program_windows)
xdotool mousemove --window "$window" 120 "$row_y" click 3
menu_open() { [ "$(program_windows)" -gt "$windows" ]; }
wait_until 20 "the row's menu did not open" menu_open
xdotool key Down Return
copied=
row_copied() {
  copied=$(timeout 5 xclip -o -selection clipboard 2>/dev/null || true)
  case $copied in *81.2.69.142*) return 0 ;; esac
  return 1
}
wait_until 20 "nothing of the row reached the clipboard" row_copied
case $copied in
  "London, England, United Kingdom - 81.2.69.142 - "*)
    echo "first start: copied '$copied'"
    import -window "$window" "$out/first_locate.png" 2>/dev/null || true
    ;;
  *) fail "the row copied reads '$copied', not London's" ;;
esac
kill "$orvane_pid" 2>/dev/null || true
wait "$orvane_pid" 2>/dev/null || true
orvane_pid=

# Installed, the database question works without any network too: orvane started in a folder
# without a database asks, Yes (the default button) starts tolvek, and tolvek fills the folder
# from the packaged archive through its file:// download source.
[ $installed -eq 1 ] || exit 0
mkdir "$work/empty"
(cd "$work/empty" && exec /usr/bin/orvane) >"$work/orvane.log" 2>&1 &
orvane_pid=$!
box=$(timeout 60 xdotool search --sync --onlyvisible --name '^orvane$' | head -n 1) ||
  fail "no question in a folder without a database"
xdotool key --window "$box" Return
wait_until 60 "tolvek did not put the packaged database into the folder" \
  cmp -s "$work/empty/GeoLiteCity.dat" /usr/share/velmara/GeoLiteCity.dat
echo "first start: tolvek unpacked the packaged archive into a folder without a database"
