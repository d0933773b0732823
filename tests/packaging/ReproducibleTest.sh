#!/usr/bin/env bash
# Builds the Debian package twice from the same sources and requires byte-identical packages.
# The second build differs from the first as two builders' machines do: another folder (of
# another depth), a clock days ahead (faketime), another umask, time zone and locale. When
# the packages differ, diffoscope tells where, in <work>/diffoscope.txt.
#
#   ReproducibleTest.sh <work folder> [maintainer] [jobs]
#
# Leaves the first build's packages in <work>/first/, for the package test to install.
set -euo pipefail
cd "$(dirname "$0")/../.."
work=$1
maintainer=${2:-}
jobs=${3:-$(nproc)}

maintainer_option=()
[ -z "$maintainer" ] || maintainer_option=(--maintainer "$maintainer")
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)

# A locale unlike C in its collation and case rules, where the machine has one.
other_locale=C.UTF-8
for candidate in tr_TR.UTF-8 fr_FR.UTF-8 de_DE.UTF-8; do
  if locale -a | grep -ix "${candidate/UTF-8/utf8}" >/dev/null; then
    other_locale=$candidate
    break
  fi
done

echo "=== first build: $work/first, umask 022, UTC, C.UTF-8"
(umask 022 && TZ=UTC LC_ALL=C.UTF-8 scripts/package.sh --out "$work/first" --jobs "$jobs" \
  "${maintainer_option[@]}") >"$work/first.log" 2>&1 || {
  tail -n 30 "$work/first.log"
  echo "FAIL: the first build failed, see $work/first.log" >&2
  exit 1
}
tail -n 1 "$work/first.log"

# The clock alone runs ahead: the monotonic clock stays true, so that timeouts keep their
# length, and so do the files' times, which the build tools compare with each other.
echo "=== second build: $work/second/deeper, 9 days ahead, umask 002, UTC+14, $other_locale"
(umask 002 && TZ=Pacific/Kiritimati LC_ALL=$other_locale FAKETIME_DONT_FAKE_MONOTONIC=1 NO_FAKE_STAT=1 \
  faketime -f +9d scripts/package.sh --out "$work/second/deeper" --jobs "$jobs" \
  "${maintainer_option[@]}") >"$work/second.log" 2>&1 || {
  tail -n 30 "$work/second.log"
  echo "FAIL: the second build failed, see $work/second.log" >&2
  exit 1
}
tail -n 1 "$work/second.log"

failed=0
count=0
for first in "$work"/first/*.deb; do
  name=${first##*/}
  second="$work/second/deeper/$name"
  count=$((count + 1))
  if [ ! -f "$second" ]; then
    echo "FAIL: the second build made no $name" >&2
    failed=1
  elif cmp -s "$first" "$second"; then
    echo "identical: $name"
  else
    echo "FAIL: $name differs between the builds" >&2
    if command -v diffoscope >/dev/null; then
      diffoscope --text "$work/diffoscope.txt" "$first" "$second" || true
      head -n 60 "$work/diffoscope.txt" >&2
      echo "the whole difference: $work/diffoscope.txt" >&2
    fi
    failed=1
  fi
done
# The program and its debug symbols, nothing less.
[ "$count" -eq 2 ] || {
  echo "FAIL: the first build made $count packages, not zentrel and zentrel-dbgsym" >&2
  failed=1
}
exit "$failed"
