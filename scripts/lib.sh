# shellcheck shell=bash
# What every script starts with, sourced as its first line: source "$(dirname "$0")/lib.sh".
# Strict mode, the tree's root as the working folder, and the helpers the scripts share.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# Every core for the builds and the tests.
jobs=$(nproc)

# apt_get ARGUMENTS...: apt-get without questions, through sudo when not root. Another install
# on the machine holds dpkg's lock for a while: it waits for that, rather than fail.
apt_get() {
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 "$@"
}

# install_build_dependencies: debian/control's Build-Depends, with build-essential, through
# apt-get build-dep when dpkg-checkbuilddeps finds one missing (or is missing itself, as on a
# fresh system).
install_build_dependencies() {
  dpkg-checkbuilddeps debian/control 2>/dev/null && return
  echo "Installing the build dependencies of debian/control"
  apt_get update -qq
  apt_get build-dep -y -qq "$PWD"
}

# copy_worktree FOLDER: the files git tracks or would take, as the working tree has them now,
# copied into FOLDER with the time of the copy, as a fresh checkout has them. A tracked file
# deleted in the working tree is left out.
copy_worktree() {
  git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do if [ -e "$file" ]; then printf '%s\0' "$file"; fi; done |
    tar --null -T - -cf - | tar -xmf - -C "$1"
}

# build_preset PRESET: configures the preset quietly and builds it.
build_preset() {
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$jobs"
}

# ctest_outcomes LOG: each test of a ctest log on a line, its outcome, a tab and its name:
# Passed, Skipped, Not Run (Disabled), or how it failed (Failed, Timeout, Exception: ...). A log
# without ctest's summary, of a run that broke off, ends in "Failed<tab>(no summary from ctest)".
ctest_outcomes() {
  sed -nE 's/^ *[0-9]+\/[0-9]+ +Test +#[0-9]+: (.*[^ ]) +\.+ *(\*\*\*)?(.*[^ ]) +[0-9.]+ sec$/\3\t\1/p' "$1" |
    sed -E 's/  # GetParam\(\) = .*$//'
  grep -qE '^[0-9]+% tests passed' "$1" || printf 'Failed\t(no summary from ctest)\n'
}

# ctest_counts LOG: "PASSED SKIPPED FAILED", the tests of a ctest log by outcome.
ctest_counts() {
  ctest_outcomes "$1" | awk -F '\t' '
    $1 == "Passed" { ++passed; next }
    $1 == "Skipped" || $1 == "Not Run (Disabled)" { ++skipped; next }
    { ++failed }
    END { print passed + 0, skipped + 0, failed + 0 }'
}
