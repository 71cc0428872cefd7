#!/bin/sh
# The installed launcher starts orvane in $XDG_DATA_HOME/velmara (by default
# ~/.local/share/velmara), made if missing, with the launcher's arguments, and seeds a folder
# without a database with links to the packaged city data, and a folder without network data
# with a link to the packaged asn.mmdb. It is run from a copy of the installed
# tree in which usr/bin/orvane is a stand-in that reports its folder and arguments, and the
# packaged data are small stand-in files.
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

# ---- Seeding the data folder with the packaged data ----
share=$tree/usr/share/velmara
mkdir -p "$share"
for file in GeoLiteCity.dat GeoLiteCity.zip GeoLiteCityv6.dat GeoLiteCity.source asn.mmdb; do
  echo "packaged $file 1" >"$share/$file"
done
# expect_file NAME CONTENT KIND: the data folder's NAME reads CONTENT and is a link or a file.
expect_file() {
  path=$folder/$1
  if [ "$3" = link ] && [ ! -L "$path" ]; then
    echo "$seeding: $1 is not a link"
    failed=1
  elif [ "$3" = file ] && { [ -L "$path" ] || [ ! -f "$path" ]; }; then
    echo "$seeding: $1 is not a regular file"
    failed=1
  fi
  [ "$(cat "$path" 2>/dev/null)" = "$2" ] || {
    echo "$seeding: $1 reads '$(cat "$path" 2>/dev/null)', expected '$2'"
    failed=1
  }
}
home=$work/seeded
folder=$home/.local/share/velmara

seeding="first start"
check "$seeding" 0 "folder=$folder" HOME="$home" "$launcher"
expect_file GeoLiteCity.dat "packaged GeoLiteCity.dat 1" link
expect_file GeoLiteCity.zip "packaged GeoLiteCity.zip 1" link
expect_file GeoLiteCityv6.dat "packaged GeoLiteCityv6.dat 1" link
expect_file .GeoLiteCity.source "packaged GeoLiteCity.source 1" link
expect_file asn.mmdb "packaged asn.mmdb 1" link
[ "$(readlink "$folder/GeoLiteCity.dat")" = "$share/GeoLiteCity.dat" ] || {
  echo "$seeding: the link does not name the packaged file: $(readlink "$folder/GeoLiteCity.dat")"
  failed=1
}
leftovers=$(cd "$folder" && find . -name '*.link')
[ -z "$leftovers" ] || { echo "$seeding: leftover links $leftovers"; failed=1; }

# An upgrade of the package replaces the packaged files (dpkg renames them into place): the links
# follow without the launcher doing anything.
seeding="after an upgrade"
for file in GeoLiteCity.dat GeoLiteCity.zip; do
  echo "packaged $file 2" >"$share/$file.new" && mv "$share/$file.new" "$share/$file"
done
check "$seeding" 0 "folder=$folder" HOME="$home" "$launcher"
expect_file GeoLiteCity.dat "packaged GeoLiteCity.dat 2" link
expect_file GeoLiteCity.zip "packaged GeoLiteCity.zip 2" link

# Data the user fetched later (tolvek renames its file over the link) wins over the package, and
# a database of the user's keeps the packaged files away from the rest of the folder too.
seeding="the user's own database"
echo "fetched" >"$folder/GeoLiteCity.dat.new" && mv "$folder/GeoLiteCity.dat.new" "$folder/GeoLiteCity.dat"
rm "$folder/GeoLiteCityv6.dat"
check "$seeding" 0 "folder=$folder" HOME="$home" "$launcher"
expect_file GeoLiteCity.dat "fetched" file
[ ! -e "$folder/GeoLiteCityv6.dat" ] || { echo "$seeding: GeoLiteCityv6.dat was linked again"; failed=1; }
[ "$(cat "$share/GeoLiteCity.dat")" = "packaged GeoLiteCity.dat 2" ] || {
  echo "$seeding: the packaged database changed"
  failed=1
}

# The network data comes by itself: a folder whose city data is the user's (or came before the
# network data did) gets the packaged asn.mmdb, and a file of the user's under that name stays.
seeding="network data beside the user's database"
rm "$folder/asn.mmdb"
check "$seeding" 0 "folder=$folder" HOME="$home" "$launcher"
expect_file GeoLiteCity.dat "fetched" file
expect_file asn.mmdb "packaged asn.mmdb 1" link
seeding="the user's own network data"
echo "updated" >"$folder/asn.mmdb.new" && mv "$folder/asn.mmdb.new" "$folder/asn.mmdb"
check "$seeding" 0 "folder=$folder" HOME="$home" "$launcher"
expect_file asn.mmdb "updated" file

# A database link whose target is gone counts as no database; the user's other files stay.
seeding="a dangling link"
rm -rf "$folder" && mkdir -p "$folder"
ln -s "$work/gone/GeoLiteCity.dat" "$folder/GeoLiteCity.dat"
ln -s "$work/gone/asn.mmdb" "$folder/asn.mmdb"
echo "own archive" >"$folder/GeoLiteCity.zip"
check "$seeding" 0 "folder=$folder" HOME="$home" "$launcher"
expect_file GeoLiteCity.dat "packaged GeoLiteCity.dat 2" link
expect_file asn.mmdb "packaged asn.mmdb 1" link
expect_file GeoLiteCity.zip "own archive" file
expect_file GeoLiteCityv6.dat "packaged GeoLiteCityv6.dat 1" link

# A folder under a link's temporary name is neither linked into nor renamed over the database's
# name: that link is not made (orvane will offer the download), the folder stays as it was, the
# other links are made, and orvane starts.
seeding="a folder at the temporary name"
rm -rf "$folder" && mkdir -p "$folder/.GeoLiteCity.dat.link"
echo "kept" >"$folder/.GeoLiteCity.dat.link/inside"
check "$seeding" 0 "folder=$folder" HOME="$home" "$launcher"
[ ! -e "$folder/GeoLiteCity.dat" ] || { echo "$seeding: GeoLiteCity.dat was made"; failed=1; }
[ "$(cat "$folder/.GeoLiteCity.dat.link/inside" 2>/dev/null)" = kept ] &&
  [ -z "$(find "$folder/.GeoLiteCity.dat.link" -type l)" ] || {
  echo "$seeding: the folder at the temporary name changed"
  failed=1
}
expect_file GeoLiteCity.zip "packaged GeoLiteCity.zip 2" link
grep -q "cannot link $folder/GeoLiteCity.dat" "$work/stderr" || {
  echo "$seeding: no message about the link"
  failed=1
}

# Without packaged data (a build without it) the folder stays empty and orvane asks as before;
# a folder the launcher cannot write still starts orvane, which offers the download.
seeding="no packaged data"
mv "$share" "$share.away"
rm -rf "$folder"
check "$seeding" 0 "folder=$folder" HOME="$home" "$launcher"
[ -z "$(ls -A "$folder")" ] || { echo "$seeding: the folder holds $(ls -A "$folder")"; failed=1; }
mv "$share.away" "$share"
if [ "$(id -u)" -ne 0 ]; then
  seeding="a read-only folder"
  chmod a-w "$folder"
  check "$seeding" 0 "folder=$folder" HOME="$home" "$launcher"
  grep -q "cannot link $folder/GeoLiteCity.dat" "$work/stderr" || {
    echo "$seeding: no message about the link"
    failed=1
  }
  chmod u+w "$folder"
fi
exit $failed
