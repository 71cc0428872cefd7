#!/bin/sh
# The installed AppStream metainfo is valid on its own (strict: warnings count) and together with
# the menu entry and icons it points at (validate-tree, as software centres read the tree).
set -eu
stage=$1 id=$2
failed=0
appstreamcli validate --no-net --strict "$stage/usr/share/metainfo/$id.metainfo.xml" || failed=1
appstreamcli validate-tree --no-net "$stage/usr" || failed=1
exit $failed
