#!/usr/bin/env bash
# Builds the fuzz targets and runs each for a bounded time, over its seeds in fuzz/corpus/<target>
# and the crash inputs kept in fuzz/regressions/<target>. A new crash input is kept there too,
# as a regression case to commit, and makes the script fail.
# Usage: scripts/fuzz.sh [seconds per target, default 60]
source "$(dirname "$0")/lib.sh"
seconds=${1:-60}
scripts/install-deps.sh
build_preset fuzz

export UBSAN_OPTIONS=print_stacktrace=1
build=build-fuzz
summary=()
crashed=0
while IFS=$'\t' read -r target _; do
  kept=fuzz/regressions/$target
  # What the runs find beyond the seeds stays in the build folder, growing from run to run.
  work=$build/corpus/$target
  log=$build/$target.log
  mkdir -p "$kept" "$work"
  echo "=== $target for ${seconds}s"
  status=0
  "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -artifact_prefix="$kept/" \
    "$work" "fuzz/corpus/$target" "$kept" >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    tail -n 30 "$log"
    crashed=1
    summary+=("$target: crash (exit $status), input kept in $kept/")
    continue
  fi
  read -r runs cov ft < <(sed -nE 's/^#([0-9]+)[[:space:]]+DONE[[:space:]]+cov: ([0-9]+) ft: ([0-9]+).*/\1 \2 \3/p' "$log" | tail -n 1)
  summary+=("$target: $runs executions, cov $cov, ft $ft")
done <"$build/fuzz/targets.txt"

rmdir fuzz/regressions/* fuzz/regressions 2>/dev/null || true
joined=$(printf '%s; ' "${summary[@]}")
echo "fuzz: ${joined%; }"
exit "$crashed"
