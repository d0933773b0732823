#!/usr/bin/env bash
# Runs the reliability scenarios (fuzzing, sanitizers, the concurrency storm, network faults,
# hostile files, memory over many runs), prints one Markdown table of what they found and
# writes it to docs/RELIABILITY.md. Needs root for the network namespaces.
# Usage: scripts/reliability.sh [fuzz seconds, default 60]
source "$(dirname "$0")/lib.sh"
fuzz_seconds=${1:-60}
scripts/install-deps.sh
# The storm and the benchmarks run without ctest.
source scripts/test-env.sh
# A scenario that cannot get its network namespaces fails, as in CI, rather than passing
# skipped.
export ZENTREL_CI=1
for preset in default asan tsan; do
  build_preset "$preset" >/dev/null
done
log=$(mktemp -d)
rows=()

# ctest_row SCENARIO PRESET REGEX INPUTS: one table row from a ctest selection.
ctest_row() {
  local passed skipped failed
  ctest --preset "$2" -j "$jobs" -R "$3" >"$log/$1.log" 2>&1 || true
  read -r passed skipped failed < <(ctest_counts "$log/$1.log")
  rows+=("| $1 | $4 | $( [ "$failed" -eq 0 ] && [ "$passed" -gt 0 ] && echo 'all handled' || echo "$failed failed" ) | $passed cases passed, $skipped skipped, $failed failed |")
}

# A row for each fuzz target the fuzz preset builds, from fuzz.sh's "target: figures; ..." line.
fuzz=$(scripts/fuzz.sh "$fuzz_seconds" 2>&1 | tail -n 1 | sed 's/^fuzz: //')
while IFS=$'\t' read -r target inputs; do
  figures=$(echo "$fuzz" | tr ';' '\n' | sed -nE "s/^ *$target: //p")
  rows+=("| Fuzzing $target, ASan + UBSan, ${fuzz_seconds} s | $inputs | $(case $figures in "") echo 'not run' ;; crash*) echo crash ;; *) echo 'no crash' ;; esac) | ${figures:-no figures from scripts/fuzz.sh} |")
done <build-fuzz/fuzz/targets.txt

storm=$(build-tsan/tests/storm_tests 2>&1 | grep -E '^storm:|PASSED|FAILED' | tr '\n' ' ')
rows+=("| Concurrency storm, ThreadSanitizer, 15 s | 1,000 loopback rows; seeded Ping, Stop, Reset, Clear IP List, Open, closing | $( [[ $storm == *PASSED* ]] && echo 'no crash, race or hang; marks all earned' || echo failed ) | ${storm%% \[*} |")

ctest_row "Network faults" default NetworkFaults "silent host; unreachable, prohibit, blackhole routes; router's host unreachable; late replies; two runs side by side; no socket permitted (both socket kinds)"
ctest_row "Late replies across runs" default 'LateReplyDoesNotAnswerTheNextRun|LateRepliesAnswerNoLaterRun' "a one-row list whose host answers 2500 ms late, into the next run's wait on the same sequence number: two runs in a row in two windows side by side, and in two processes side by side (both socket kinds)"

filter=$(build/bench/filter_bench 2>&1 | grep -E '^(cores|with)')
ratio=$(echo "$filter" | sed -nE 's/^with filters: +flooded\/quiet ([0-9.]+).*/\1/p')
rows+=("| Foreign traffic on raw sockets | a 20,000-row loopback sweep while another raw socket pings another loopback address, 80,000 exchanges a second; 5 interleaved pairs with the kernel filters and without | $(awk -v r="${ratio:-9}" 'BEGIN { print (r <= 1.05 ? "within 5% of quiet" : "slowed by " int((r - 1) * 100 + 0.5) "%") }') with the filters | ${filter//$'\n'/<br>} |")
ctest_row "Echo helper's limits" default 'EchoHelper\.|ManyRunsSideBySide|ManyPressesOfPing|HelperSandbox' "runs beyond the helper's 64 slots side by side; one answer for many slots of one pair; a client registering every identifier beside another program's pings; an idle helper during another program's flood; standard error a full pipe; calls outside the sandbox"
ctest_row "Hostile files, ASan" asan HostileFiles "empty, binary, 100 MB line, NUL at 0, UTF-16, directory, FIFO, /dev/zero, /dev/urandom, truncated while read, vanished, unreadable"
ctest_row "Repeated runs, LeakSanitizer" asan RepeatedRuns "100 real runs of a 10-row loopback list"

memory=$(build/bench/runs_memory_bench 2>/dev/null | grep growth)
growth=$(echo "$memory" | sed -nE 's/.*: (-?[0-9]+) KiB.*/\1/p')
# A page or two is allocator noise; a leak per run would show as hundreds of KiB here.
rows+=("| Resident memory | 1,000 real runs of a 10-row loopback list | $( [ "${growth:-999999}" -lt 64 ] && echo flat || echo grew ) | ${memory} |")

# The sections under the table are written by hand; they stay as they are.
kept=$(sed -n '/^## /,$p' docs/RELIABILITY.md)
{
  echo "# Reliability"
  echo
  echo "Written by \`scripts/reliability.sh\` on $(date -u +%Y-%m-%d), $(nproc) cores."
  echo
  echo "| Scenario | Inputs tried | Outcome | Figures |"
  echo "|---|---|---|---|"
  printf '%s\n' "${rows[@]}"
  [ -z "$kept" ] || printf '\n%s\n' "$kept"
} | tee docs/RELIABILITY.md
echo
echo "Logs: $log"
