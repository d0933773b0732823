# shellcheck shell=bash
# The test scripts' rule for what a test needs and cannot make itself (a server, root): the
# same as tests/support/Requirement.h. Sourced; needs bash.

# skip_or_fail REASON: ends the test, skipped (exit 77) on a developer's machine, failed
# (exit 1) where ZENTREL_CI=1 asks for every test to run, as .ci/run does.
skip_or_fail() {
  if [ "${ZENTREL_CI:-}" = 1 ]; then
    echo "FAIL: $1; ZENTREL_CI=1 requires it" >&2
    exit 1
  fi
  echo "SKIP: $1; ZENTREL_CI=1 makes this a failure"
  exit 77
}
