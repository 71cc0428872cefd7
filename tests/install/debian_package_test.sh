#!/bin/sh
# CPack makes the Debian package from the build tree BUILD into OUT; its files are the expected
# installed files, its dependencies were computed (dpkg-shlibdeps), and lintian finds no errors
# (its warnings are printed).
set -eu
build=$1 out=$2
here=$(dirname "$0")
rm -rf "$out"
mkdir -p "$out"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 || {
  cat "$out/cpack.log"
  exit 1
}
deb=$(ls "$out"/velmara_*.deb)
failed=0

contents=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | LC_ALL=C sort)
wanted=$(sed 's/^[0-9]* //' "$here/installed_files.txt" | LC_ALL=C sort)
if grep -q "VELMARA_INSTALL_CITY_DATA:BOOL=OFF" "$build/CMakeCache.txt"; then
  wanted=$(printf '%s\n' "$wanted" | grep -v '/usr/share/velmara/')
fi
if [ "$contents" != "$wanted" ]; then
  echo "package files differ from the expected installed files:"
  printf '%s\n' "$wanted" >"$out/wanted"
  printf '%s\n' "$contents" >"$out/contents"
  diff -u "$out/wanted" "$out/contents" | tail -n +3
  failed=1
fi

depends=$(dpkg-deb -f "$deb" Depends)
for library in libqt6webenginewidgets6 libcurl4 libzip4 libmaxminddb0 libmicrohttpd12; do
  case $depends in
    *"$library "* | *"$library,"* | *"$library") ;;
    *) echo "Depends lacks $library: $depends"; failed=1 ;;
  esac
done

status=0
report=$(lintian --fail-on error --display-info "$deb" 2>&1) || status=$?
# As root lintian says that it runs as root; that note is no finding.
printf '%s\n' "$report" | grep -v 'running with root privileges' || true
[ "$status" -eq 0 ] || { echo "lintian found errors (status $status)"; failed=1; }
exit $failed
