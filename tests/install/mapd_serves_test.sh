#!/bin/sh
# The installed velmara-mapd prints the address of its map script when it listens, serves the
# compiled-in script there (nothing is read from the source tree), and ends with status 0 on
# SIGTERM.
set -eu
mapd=$1
work=$(mktemp -d)
pid=
cleanup() {
  [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"  # no database here: the service starts without one

"$mapd" --no-tiles >"$work/out" 2>"$work/err" &
pid=$!
tries=0
until grep -q '^velmara-mapd: serving ' "$work/out"; do
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "velmara-mapd ended before it listened:"
    cat "$work/err"
    exit 1
  fi
  tries=$((tries + 1))
  [ "$tries" -lt 200 ] || { echo "velmara-mapd printed no address"; exit 1; }
  sleep 0.05
done
url=$(sed -n 's/^velmara-mapd: serving \(http:[^ ]*\) .*/\1/p' "$work/out")
case $url in
  http://127.0.0.1:[0-9]*/maps\?file=api\&v=2) ;;
  *) echo "unexpected address: $(cat "$work/out")"; exit 1 ;;
esac
curl -sf --max-time 10 -o "$work/script" "$url" || { echo "no answer from $url"; exit 1; }
grep -q GMap2 "$work/script" || { echo "$url did not serve the map script"; exit 1; }

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=
[ "$status" -eq 0 ] || { echo "velmara-mapd ended with status $status on SIGTERM"; exit 1; }
