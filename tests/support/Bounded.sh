#!/usr/bin/env bash
# Runs a test's command within the test's time bound, as the tests' main does for a test program
# (support/TimeBound.h): a quarter before ctest's kill (at least 5 s, at most 30 s) it names the
# test, lists the command's processes with gdb's backtrace of every thread of each, and ends
# them all. The command's exit status is the test's. Its temporary files go to a folder of the
# run's own (TMPDIR), removed at the end, whether the command ended or was ended.
#   Bounded.sh <test name> <bound in seconds> command...
set -uo pipefail
name=$1 bound=$2
shift 2

margin=$((bound / 4))
((margin >= 5)) || margin=5
((margin <= 30)) || margin=30
# Open to every user, as /tmp is: the command may run programs as other users.
TMPDIR=$(mktemp -d -t zentrel-bounded-XXXXXX) || exit 1
chmod 1777 "$TMPDIR"
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT
# A session of its own holds every process the command starts, daemons of its own included.
setsid "$@" &
command=$!
deadline=$((SECONDS + bound - margin))
while kill -0 "$command" 2>/dev/null; do
  if ((SECONDS >= deadline)); then
    {
      echo "$name ran past its time bound of $bound s; its processes and where their threads were:"
      ps -o pid,ppid,etime,stat,args -s "$command"
      for pid in $(pgrep -s "$command"); do
        echo "--- process $pid: $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)"
        timeout -s KILL 10 gdb -nx -batch -p "$pid" -ex "thread apply all bt" 2>&1
      done
      echo "$name ended at its time bound"
    } >&2
    pkill -KILL -s "$command"
    wait "$command"
    exit 1
  fi
  # The watchdog's own step; the command's end is seen within it.
  sleep 0.2
done
wait "$command"
