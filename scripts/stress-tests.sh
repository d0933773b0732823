#!/usr/bin/env bash
# Runs the tests again and again on a busy machine, so that a test which leans on timing or on
# scheduling luck fails here rather than now and then in CI: `repeats` times each the default
# suite in random order and the threaded tests under ThreadSanitizer, with a CPU load on every
# core meanwhile. Prints each test that failed with its count, then "N passed, N failed" over
# the tests of both presets; exits non-zero when a test failed. Logs go to build/stress.
# Usage: scripts/stress-tests.sh [repeats, default 10]
source "$(dirname "$0")/lib.sh"
repeats=${1:-10}
scripts/install-deps.sh
for preset in default tsan; do
  build_preset "$preset" >/dev/null
done

logs=build/stress
rm -rf "$logs"
mkdir -p "$logs"
# Bounded by itself as well, should this script be killed before it stops the load.
stress-ng --cpu "$jobs" --timeout "$((repeats * 1800))s" --quiet &
load=$!
trap 'kill "$load" 2>/dev/null || true; wait "$load" 2>/dev/null || true' EXIT

declare -A failures=() passes=()
# stress_run PRESET CTEST-ARGUMENTS...: one run of a preset's tests, each outcome tallied.
stress_run() {
  local preset=$1 log=$logs/$1-$repeat.log status name failed=0
  shift
  # Under the load a test takes several times its usual time; each test's own bound
  # (tests/CMakeLists.txt) is far above that, and still ends a hang.
  ctest --preset "$preset" -j "$jobs" "$@" >"$log" 2>&1 || true
  # A run that ended before its summary (a build gone, ctest killed) counts as a failure too.
  while IFS=$'\t' read -r status name; do
    case $status in
      Passed) passes["$preset $name"]=1 ;;
      Skipped | "Not Run (Disabled)") ;;
      *)
        failures["$preset $name"]=$((${failures["$preset $name"]:-0} + 1))
        failed=$((failed + 1))
        ;;
    esac
  done < <(ctest_outcomes "$log")
  echo "repeat $repeat/$repeats, $preset: $failed failed"
  if [ "$failed" -ne 0 ]; then
    # The failures' output, without the lines of the tests that passed.
    grep -vE '^ *Start +[0-9]+: |^ *[0-9]+/[0-9]+ +Test +#[0-9]+: .* Passed ' "$log" || true
  fi
}

for ((repeat = 1; repeat <= repeats; ++repeat)); do
  stress_run default --schedule-random
  stress_run tsan -L threads
done

for test in "${!failures[@]}"; do
  echo "$test: failed ${failures[$test]} of $repeats"
done | sort
passed=${#passes[@]}
for test in "${!failures[@]}"; do
  [ -z "${passes[$test]:-}" ] || passed=$((passed - 1))
done
echo "$passed passed, ${#failures[@]} failed"
[ ${#failures[@]} -eq 0 ]
