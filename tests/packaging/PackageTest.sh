#!/usr/bin/env bash
# The Debian package from end to end: built by dpkg-buildpackage (scripts/package.sh), linted,
# installed with apt-get, its installed programs checked for hardening, its installed files
# validated, its program run by a normal user through the installed echo helper, and purged,
# after which none of its files may stay. Needs root; skipped without it, or failed where
# ZENTREL_CI=1 (tests/support/Requirement.sh).
#
# The machine may be in use: the package is built with a maintainer of this test's own, a
# zentrel package of that maintainer left by an earlier run is purged first, and any other
# zentrel package makes the test fail untouched.
#
#   PackageTest.sh <build folder> <source folder> <installed_program_tests> [<packages folder>]
#
# <packages folder> holds packages already built with this test's maintainer, as the
# reproducibility check leaves them (tests/packaging/ReproducibleTest.sh); without it the test
# builds its own.
set -euo pipefail
build=$1
source=$2
run_test=$3
packages=${4:-}

source "$(dirname "$0")/../support/PackageTestMaintainer.sh"
app_id=org.zentrel.Zentrel
helper=/usr/libexec/zentrel/zentrel-echo-helper

source "$(dirname "$0")/../support/Requirement.sh"
[ "$(id -u)" -eq 0 ] || skip_or_fail "the package test installs a package, which needs root"

export DEBIAN_FRONTEND=noninteractive
# Another install on the machine holds dpkg's lock for a while: wait for it, not fail.
apt_get() { apt-get -o DPkg::Lock::Timeout=600 "$@"; }
failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}
# Ends the test at a failure that leaves nothing further worth checking.
die() {
  echo "FAIL: $*" >&2
  exit 1
}
step() { echo "=== $*"; }

# "installed", "config-files"..., or empty when dpkg knows no zentrel package.
package_state() {
  local state
  state=$(dpkg-query -W -f='${db:Status-Status}' zentrel 2>/dev/null) || true
  [ "$state" = not-installed ] || echo "$state"
}
# shellcheck disable=SC2317 # called by the trap, through purge_ours
ours_installed() {
  [ -n "$(package_state)" ] &&
    [ "$(dpkg-query -W -f='${Maintainer}' zentrel)" = "$package_test_maintainer" ]
}

work="$build/package-test"
rm -rf "$work"
mkdir -p "$work"
# apt fetches local packages as its own user, who must be able to read this folder.
chmod 755 "$work"
log="$work/log"
# dpkg-buildpackage, lintian and the installed program keep settings and caches in a home:
# one of this test's own, never the user's.
export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
export XDG_DATA_HOME="$HOME/.local/share" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"

# A run that ends early takes away what it installed; a killed one leaves it to the next run.
# shellcheck disable=SC2317 # called by the trap
purge_ours() {
  if ours_installed; then
    apt_get purge -y zentrel >>"$log" 2>&1 || echo "FAIL: cannot purge zentrel, see $log" >&2
  fi
}
trap purge_ours EXIT

step "zentrel packages already installed"
if state=$(package_state) && [ -n "$state" ]; then
  maintainer=$(dpkg-query -W -f='${Maintainer}' zentrel)
  if [ "$maintainer" != "$package_test_maintainer" ]; then
    die "a zentrel package of \"$maintainer\" is on this machine (dpkg state $state)." \
      "This test installs a zentrel package of its own and never removes another one:" \
      "remove it (apt-get purge zentrel) before running the test."
  fi
  echo "purging the zentrel package that an earlier run of this test left ($state)"
  apt_get purge -y zentrel >>"$log" 2>&1 || die "cannot purge the earlier run's zentrel, see $log"
fi

if [ -z "$packages" ]; then
  step "building the package"
  packages="$work/packages"
  "$source/scripts/package.sh" --out "$packages" --maintainer "$package_test_maintainer" \
    >>"$log" 2>&1 || die "scripts/package.sh failed, see $log"
  tail -n 1 "$log"
fi
debs=("$packages"/zentrel_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || die "no single zentrel_*.deb in $packages"
# apt fetches the package as its own user, from a folder it can read.
cp "${debs[0]}" "$work/"
deb="$work/${debs[0]##*/}"
echo "${deb#"$work/"}"
dbgsym="$packages/zentrel-dbgsym_$(dpkg-deb -f "$deb" Version)_$(dpkg-deb -f "$deb" Architecture).deb"
[ -f "$dbgsym" ] || die "no zentrel-dbgsym package beside ${deb##*/}"

# The fields, as apt shows them.
field() { dpkg-deb -f "$deb" "$1"; }
declare -A fields=(
  [Package]=zentrel [Version]=1.0.1.7-1 [Architecture]="$(dpkg --print-architecture)"
  [Section]=net [Recommends]=qt6-wayland [Maintainer]="$package_test_maintainer" [Homepage]=""
)
for name in "${!fields[@]}"; do
  [ "$(field "$name")" = "${fields[$name]}" ] ||
    fail "$name is '$(field "$name")', not '${fields[$name]}'"
done
# The libraries the program links come with the versions dpkg-shlibdeps finds.
depends=$(field Depends)
for pattern in 'libcap2-bin' 'libc6 (>= ' 'libqt6widgets6 (>= ' 'libjpeg62-turbo (>= '; do
  [[ "$depends" == *"$pattern"* ]] || fail "Depends lacks '$pattern': $depends"
done
[ -n "$(field Description | sed -n '2p')" ] ||
  fail "the description has no paragraph below its synopsis"

# Every file at its place.
contents=$(dpkg-deb -c "$deb")
for path in usr/bin/zentrel "${helper#/}" "usr/share/applications/$app_id.desktop" \
  "usr/share/metainfo/$app_id.metainfo.xml" usr/share/man/man1/zentrel.1.gz \
  usr/share/doc/zentrel/copyright usr/share/doc/zentrel/changelog.Debian.gz \
  usr/share/icons/hicolor/{16x16,22x22,24x24,32x32,48x48,64x64,128x128,256x256}/apps/zentrel.png \
  usr/share/icons/hicolor/scalable/apps/zentrel.svg; do
  grep -q " \./$path\$" <<<"$contents" || fail "the package lacks /$path"
done

step "the postinst where setcap fails"
# A setcap that fails as on a file system without extended attributes: the postinst says so,
# and the install goes on.
dpkg-deb -e "$deb" "$work/control"
mkdir -p "$work/failing"
printf '#!/bin/sh\necho "Failed to set capabilities on file: Operation not supported" >&2\nexit 1\n' \
  >"$work/failing/setcap"
chmod 755 "$work/failing/setcap"
if ! PATH="$work/failing:$PATH" "$work/control/postinst" configure >"$work/postinst.log" 2>&1; then
  fail "the postinst fails where setcap fails: $(cat "$work/postinst.log")"
fi
grep -q "setcap failed: $helper stays without cap_net_raw" "$work/postinst.log" ||
  fail "the postinst does not say that setcap failed: $(cat "$work/postinst.log")"

step "lintian"
# Down to the info level, where it tells of missing hardening.
lintian --fail-on none --display-info "$deb" >"$work/lintian.log" 2>&1 ||
  die "lintian failed to run, see $work/lintian.log"
grep -v 'running with root privileges' "$work/lintian.log" || true
grep -q '^E: ' "$work/lintian.log" && fail "lintian reports errors"
grep -q '^[EWI]: zentrel: hardening-' "$work/lintian.log" && fail "lintian finds hardening missing"
# Each warning left is listed, with its reason, in the table of docs/PACKAGING.md.
while read -r tag; do
  grep -q "^| \`$tag\` |" "$source/docs/PACKAGING.md" ||
    fail "lintian warns $tag, which docs/PACKAGING.md does not list"
done < <(sed -n 's/^W: zentrel: \([a-z0-9-]*\).*/\1/p' "$work/lintian.log")

step "apt-get install ./${deb##*/}"
ping_groups=$(sysctl -n net.ipv4.ping_group_range)
(cd "$work" && apt_get install -y "./${deb##*/}") >"$work/install.log" 2>&1 ||
  die "apt-get install failed: $(tail -n 20 "$work/install.log")"
[ "$(package_state)" = installed ] || die "zentrel is '$(package_state)' after the install, not installed"
dpkg -L zentrel >"$work/files"
owned() { grep -qxF "$1" "$work/files"; }
# No system setting changes, now or at the next start.
[ "$(sysctl -n net.ipv4.ping_group_range)" = "$ping_groups" ] ||
  fail "the install changed net.ipv4.ping_group_range to $(sysctl -n net.ipv4.ping_group_range)"
grep '/sysctl\.d/.' "$work/files" && fail "the package brings sysctl settings"

step "the installed files"
desktop=/usr/share/applications/$app_id.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate rejects the installed $desktop"
metainfo=/usr/share/metainfo/$app_id.metainfo.xml
# Pedantic: only the notes on the id's capitals, which the menu entry's id has for good, and
# AppStream 0.16's (Debian 12's) note that it does not know the developer block, which 1.0
# asks for in place of the developer_name it deprecates.
appstreamcli validate --pedantic --no-net "$metainfo" >"$work/appstream.log" 2>&1 ||
  fail "appstreamcli rejects the installed record: $(cat "$work/appstream.log")"
cat "$work/appstream.log"
grep -E '^[EWIP]: ' "$work/appstream.log" |
  grep -vE ': cid-contains-uppercase-letter |^I: [^ ]+ unknown-tag developer$' &&
  fail "appstreamcli --pedantic finds more than the id's capitals"
# A software centre shows the program as free software only if it knows its licence as one.
licence=$(sed -n 's:.*<project_license>\(.*\)</project_license>.*:\1:p' "$metainfo")
appstreamcli check-license "$licence" >"$work/licence.log" 2>&1 || true
grep -qx 'Free and Open Source: yes' "$work/licence.log" ||
  fail "the record's licence '$licence' is no free licence: $(cat "$work/licence.log")"
page=$(man -w zentrel 2>&1) || true
[ "$page" = /usr/share/man/man1/zentrel.1.gz ] || fail "man -w zentrel finds '$page'"
# The menu entry's program, looked up as a session does, and its icon in the hicolor theme.
exec_program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
resolved=$(PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin command -v "$exec_program") || true
[ -n "$resolved" ] && owned "$resolved" && [ -x "$resolved" ] ||
  fail "Exec=$exec_program resolves to '$resolved', no program of the package"
icon=$(sed -n 's/^Icon=//p' "$desktop")
icons=$(grep -c "^/usr/share/icons/hicolor/[0-9x]*/apps/$icon\.png\$" "$work/files") || true
[ "$icons" -gt 0 ] || fail "Icon=$icon names no icon of the package"
while read -r path; do
  [ -e "$path" ] || [ -L "$path" ] || fail "$path is listed but missing"
done <"$work/files"
# The helper alone holds a capability, and no file sets an id on execution.
while read -r file; do
  [ -f "$file" ] || continue
  caps=$(getcap "$file")
  if [ "$file" = "$helper" ]; then
    [[ "$caps" == *"cap_net_raw=ep" ]] || fail "the helper has '$caps', not cap_net_raw=ep"
  else
    [ -z "$caps" ] || fail "$file has capabilities: $caps"
  fi
  [ ! -u "$file" ] && [ ! -g "$file" ] || fail "$file is setuid or setgid"
done <"$work/files"

step "hardening-check"
"$source/tests/packaging/HardeningCheck.sh" /usr/bin/zentrel "$helper" ||
  fail "the installed programs lack some hardening"
# What hardening-check cannot see, the compilers' own record in the debug symbols shows: every
# compile unit of both programs built with stack clash and control-flow protection. The
# programs' debug files are found by their build ids; dwz keeps the strings they share apart.
dpkg-deb -x "$dbgsym" "$work/dbgsym"
for program in /usr/bin/zentrel "$helper"; do
  id=$(readelf -n "$program" | sed -n 's/.*Build ID: \([0-9a-f]*\)$/\1/p')
  debug="$work/dbgsym/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug"
  if [ -z "$id" ] || [ ! -f "$debug" ]; then
    fail "$program: no debug file for its build id '$id' in ${dbgsym##*/}"
    continue
  fi
  shared=("$work"/dbgsym/usr/lib/debug/.dwz/*/*.debug)
  producers=$(for file in "$debug" "${shared[@]}"; do
    if [ -f "$file" ]; then
      readelf -z -p .debug_str "$file" 2>/dev/null | grep -o 'GNU C.*' || true
    fi
  done | sort -u)
  [ -n "$producers" ] || fail "$program: its debug symbols name no compiler"
  while read -r producer; do
    for flag in -fstack-clash-protection -fcf-protection; do
      [[ " $producer " == *" $flag"[=\ ]* ]] || fail "$program: built without $flag: $producer"
    done
  done <<<"$producers"
done

step "the installed program as nobody"
"$run_test" || fail "the installed program did not tick every row as nobody"

step "apt-get purge zentrel"
apt_get purge -y zentrel >"$work/purge.log" 2>&1 || die "apt-get purge failed: $(tail -n 20 "$work/purge.log")"
[ -z "$(package_state)" ] || fail "zentrel is '$(package_state)' after the purge"
while read -r path; do
  if [ -d "$path" ] && [ ! -L "$path" ]; then
    # A folder that other packages share stays, as does one that holds files of no package.
    if ! dpkg-query -S "$path" >/dev/null 2>&1 && [ -z "$(ls -A "$path")" ]; then
      fail "the empty folder $path stays after the purge"
    fi
  elif [ -e "$path" ] || [ -L "$path" ]; then
    fail "$path stays after the purge"
  fi
done <"$work/files"

exit "$failed"
