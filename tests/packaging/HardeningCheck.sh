#!/usr/bin/env bash
# Every protection of hardening-check on each program given, but for two lines that no
# program built on Debian 12 or 13 can pass: stack clash protection leaves no instruction the
# tool recognises in programs without large stack frames ("unknown"), and control-flow
# protection needs the CET note in every object linked, which the C start files of both
# releases lack ("no").
#
#   HardeningCheck.sh <program>...
set -euo pipefail
failed=0
for program in "$@"; do
  report=$(hardening-check "$program" 2>&1) || true
  echo "$report"
  for check in "Position Independent Executable" "Stack protected" "Fortify Source functions" \
    "Read-only relocations" "Immediate binding"; do
    grep -q "^ $check: yes" <<<"$report" || {
      echo "FAIL: $program: $check is not yes" >&2
      failed=1
    }
  done
  grep -qE "^ Stack clash protection: (yes|unknown)" <<<"$report" || {
    echo "FAIL: $program: stack clash protection is neither yes nor unknown" >&2
    failed=1
  }
  grep -qE "^ Control flow integrity: (yes|no, not found)" <<<"$report" || {
    echo "FAIL: $program: control flow integrity is neither yes nor the no of Debian 12 and 13" >&2
    failed=1
  }
done
exit "$failed"
