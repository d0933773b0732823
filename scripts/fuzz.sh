#!/usr/bin/env bash
# Builds the fuzz targets and runs each for a bounded time, as many side by side as there are
# cores, over its seeds in fuzz/corpus/<target> and the crash inputs kept in
# fuzz/regressions/<target>. A new crash input is kept there too, as a regression case to
# commit, and makes the script fail.
# Usage: scripts/fuzz.sh [seconds per target, default 60]
source "$(dirname "$0")/lib.sh"
seconds=${1:-60}
scripts/install-deps.sh
build_preset fuzz

export UBSAN_OPTIONS=print_stacktrace=1
build="build-fuzz"

# fuzz_one TARGET: one target's run; its summary line goes to $build/TARGET.summary. Fails when
# the target crashed.
fuzz_one() {
  local target=$1 status=0 runs cov ft
  local kept=fuzz/regressions/$target log=$build/$target.log
  # What the runs find beyond the seeds stays in the build folder, growing from run to run.
  local work=$build/corpus/$target
  mkdir -p "$kept" "$work"
  "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -artifact_prefix="$kept/" \
    "$work" "fuzz/corpus/$target" "$kept" >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    echo "$target: crash (exit $status), input kept in $kept/" >"$build/$target.summary"
    return 1
  fi
  read -r runs cov ft < <(sed -nE 's/^#([0-9]+)[[:space:]]+DONE[[:space:]]+cov: ([0-9]+) ft: ([0-9]+).*/\1 \2 \3/p' "$log" | tail -n 1)
  echo "$target: $runs executions, cov $cov, ft $ft" >"$build/$target.summary"
}

# As many targets at once as there are cores, each on a core of its own for its whole time.
targets=()
while IFS=$'\t' read -r target _; do
  targets+=("$target")
done <"$build/fuzz/targets.txt"
running=0
for target in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  echo "=== $target for ${seconds}s"
  rm -f "$build/$target.summary"
  fuzz_one "$target" &
  running=$((running + 1))
done
wait

summary=()
crashed=0
for target in "${targets[@]}"; do
  line=$(cat "$build/$target.summary" 2>/dev/null || echo "$target: ended without a summary")
  if [[ $line != *" executions, "* ]]; then
    tail -n 30 "$build/$target.log"
    crashed=1
  fi
  summary+=("$line")
done

rmdir fuzz/regressions/* fuzz/regressions 2>/dev/null || true
joined=$(printf '%s; ' "${summary[@]}")
echo "fuzz: ${joined%; }"
exit "$crashed"
