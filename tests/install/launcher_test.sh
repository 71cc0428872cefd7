#!/bin/sh
# The installed launcher starts orvane in $XDG_DATA_HOME/velmara (by default
# ~/.local/share/velmara), made if missing, with the launcher's arguments. It is run from a copy of
# the installed tree in which usr/bin/orvane is a stand-in that reports its folder and arguments.
set -eu
stage=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

tree=$work/tree
mkdir -p "$tree/usr/libexec/velmara" "$tree/usr/bin" "$work/links"
cp "$stage/usr/libexec/velmara/orvane-launcher" "$tree/usr/libexec/velmara/"
cat >"$tree/usr/bin/orvane" <<'STANDIN'
#!/bin/sh
printf 'folder=%s\n' "$PWD"
for arg in "$@"; do printf 'arg=%s\n' "$arg"; done
STANDIN
chmod +x "$tree/usr/bin/orvane"
ln -s "$tree/usr/libexec/velmara/orvane-launcher" "$work/links/orvane-launcher"
launcher=$tree/usr/libexec/velmara/orvane-launcher

failed=0
# check NAME EXPECTED-STATUS EXPECTED-OUTPUT COMMAND...: runs COMMAND in a clean environment.
check() {
  name=$1 want_status=$2 want=$3
  shift 3
  status=0
  got=$(cd "$work" && env -i PATH=/usr/bin:/bin "$@" 2>"$work/stderr") || status=$?
  if [ "$status" -ne "$want_status" ] || [ "$got" != "$want" ]; then
    printf '%s: status %s, output:\n%s\nexpected status %s, output:\n%s\nstandard error:\n' \
      "$name" "$status" "$got" "$want_status" "$want"
    cat "$work/stderr"
    failed=1
  fi
}

home=$work/home
mkdir -p "$home"
check "default folder, made if missing" 0 "folder=$home/.local/share/velmara" \
  HOME="$home" "$launcher"
[ -d "$home/.local/share/velmara" ] || { echo "the default folder was not made"; failed=1; }

check "XDG_DATA_HOME names the folder" 0 "folder=$work/xdg/velmara" \
  HOME="$home" XDG_DATA_HOME="$work/xdg" "$launcher"
check "empty XDG_DATA_HOME is ignored" 0 "folder=$home/.local/share/velmara" \
  HOME="$home" XDG_DATA_HOME= "$launcher"
check "relative XDG_DATA_HOME is ignored" 0 "folder=$home/.local/share/velmara" \
  HOME="$home" XDG_DATA_HOME=relative "$launcher"
[ ! -e "$work/relative" ] || { echo "a relative XDG_DATA_HOME was used"; failed=1; }

check "arguments go to orvane unchanged" 0 "folder=$home/.local/share/velmara
arg=two words
arg=
arg=--x" HOME="$home" "$launcher" "two words" "" --x

check "started through a link" 0 "folder=$home/.local/share/velmara" \
  HOME="$home" "$work/links/orvane-launcher"

# A folder with a database keeps it: the launcher only makes what is missing.
echo data >"$home/.local/share/velmara/GeoLiteCity.dat"
check "existing folder" 0 "folder=$home/.local/share/velmara" HOME="$home" "$launcher"
[ "$(cat "$home/.local/share/velmara/GeoLiteCity.dat")" = data ] || {
  echo "the database in the data folder changed"
  failed=1
}

# A folder that cannot be made: a message, status 1, and orvane is not started.
: >"$work/file"
check "folder cannot be made" 1 "" HOME="$work/file" "$launcher"
grep -q "cannot use the data folder $work/file/.local/share/velmara" "$work/stderr" || {
  echo "no message about the data folder:"
  cat "$work/stderr"
  failed=1
}
check "no HOME" 1 "" "$launcher"
grep -q "HOME is not set" "$work/stderr" || { echo "no message about HOME"; failed=1; }
exit $failed
