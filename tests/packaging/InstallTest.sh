#!/usr/bin/env bash
# Installs the program into a scratch root and checks what the desktop sees of it: the program,
# its echo helper, its menu entry, its icons in the hicolor theme and its AppStream record,
# validated with the desktop's own tools.
#
#   InstallTest.sh <build folder> <application id>
set -euo pipefail
build=$1
id=$2

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
DESTDIR="$root" cmake --install "$build" --prefix /usr >/dev/null

failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}

usr="$root/usr"
desktop="$usr/share/applications/$id.desktop"
metainfo="$usr/share/metainfo/$id.metainfo.xml"

[ -x "$usr/bin/zentrel" ] || fail "no program at bin/zentrel"
# The echo helper where the program looks for it; the package gives it cap_net_raw, never setuid.
helper="$usr/libexec/zentrel/zentrel-echo-helper"
[ -x "$helper" ] || fail "no echo helper at libexec/zentrel/zentrel-echo-helper"
[ -x "$helper" ] && [ -u "$helper" ] && fail "the echo helper is setuid"
for file in "$desktop" "$metainfo"; do
  [ -f "$file" ] || fail "missing ${file#"$root"}"
done
for size in 16 32 48 64 128 256; do
  icon="$usr/share/icons/hicolor/${size}x${size}/apps/zentrel.png"
  if [ ! -f "$icon" ]; then
    fail "missing ${icon#"$root"}"
  else
    # The signature, then the header chunk with width and height as 32-bit big-endian numbers.
    read -r -a head <<<"$(od -An -tu1 -w24 -N24 "$icon")"
    width=$(((head[16] << 24) | (head[17] << 16) | (head[18] << 8) | head[19]))
    height=$(((head[20] << 24) | (head[21] << 16) | (head[22] << 8) | head[23]))
    [ "${head[1]}${head[2]}${head[3]}" = "807871" ] && [ "$width" = "$size" ] &&
      [ "$height" = "$size" ] || fail "${icon#"$root"} is no PNG of $size x $size"
  fi
done

# The entry's keys as a menu shows them.
declare -A expected=(
  [Name]="Zentrel" [Comment]="Pings IP Addresses" [Exec]="zentrel" [Icon]="zentrel"
  [Categories]="Network;" [Type]="Application"
)
for key in "${!expected[@]}"; do
  value=$(sed -n "s/^$key=//p" "$desktop" 2>/dev/null)
  [ "$value" = "${expected[$key]}" ] || fail "$key is '$value', not '${expected[$key]}'"
done

desktop-file-validate "$desktop" || fail "desktop-file-validate rejects the entry"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli rejects the record"
# The record together with the entry and icons it refers to.
appstreamcli validate-tree --no-net "$root" || fail "appstreamcli rejects the installed tree"
grep -q '<release version="1.0.1.7" date="2026-12-22"' "$metainfo" ||
  fail "the record has no release 1.0.1.7 of 2026-12-22"

exit "$failed"
