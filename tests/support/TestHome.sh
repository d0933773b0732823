#!/usr/bin/env bash
# The tests' own home: HOME and the XDG folders that the test presets point into
# $ZENTREL_TEST_HOME (CMakePresets.json), so that no test writes into the user's home.
#
#   TestHome.sh make    makes that folder afresh and lists the real ~/.config and ~/.cache
#   TestHome.sh check   fails when a file there has changed since, naming each
#
# ctest runs the first before the tests and the second after them (a fixture of every test).
set -euo pipefail
source "$(dirname "$0")/Requirement.sh"

own=${ZENTREL_TEST_HOME:-}
[ -n "$own" ] ||
  skip_or_fail "the tests have no home of their own: ctest --preset gives them one"
# What the fresh make removes must be a folder of the tests' homes, nothing of the user's.
[ "$(basename "$(dirname "$own")")" = build-home ] ||
  { echo "FAIL: $own is not a folder of build-home/" >&2; exit 1; }
for variable in HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME XDG_RUNTIME_DIR; do
  case "${!variable:-}" in
    "$own"/*) ;;
    *) echo "FAIL: $variable (${!variable:-unset}) is not under $own" >&2; exit 1 ;;
  esac
done

real=$(getent passwd "$(id -u)" | cut -d: -f6)
listing="$own/real-home.list"
# Path, type, size and modification time of everything under the real ~/.config and ~/.cache.
list_real_home() {
  local folder
  for folder in "$real/.config" "$real/.cache"; do
    [ ! -d "$folder" ] || find "$folder" -printf '%p %y %s %T@\n'
  done | LC_ALL=C sort
}

case $1 in
  make)
    rm -rf "$own"
    mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME"
    mkdir -m 700 "$XDG_RUNTIME_DIR"
    list_real_home >"$listing"
    ;;
  check)
    [ -f "$listing" ] || { echo "FAIL: no listing of the real home in $listing" >&2; exit 1; }
    if ! changes=$(diff "$listing" <(list_real_home)); then
      echo "FAIL: the tests changed files of the real home:" >&2
      echo "$changes" >&2
      exit 1
    fi
    echo "the real $real/.config and $real/.cache are as they were"
    ;;
  *)
    echo "usage: TestHome.sh make|check" >&2
    exit 2
    ;;
esac
