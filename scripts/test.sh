#!/usr/bin/env bash
# Checks the formatting, builds Zentrel and runs every test: the Release build and its Debian
# package, the whole suite under AddressSanitizer and UBSan, the threaded tests under
# ThreadSanitizer. The shell scripts' lint and the layers' includes are checked with the
# formatting. Presets given as arguments run alone, in that order (the Debian package comes
# with the default one). --no-format leaves the formatting and the lint to another run: each
# clang-format and shellcheck release judges a few constructs its own way, and the tree keeps
# one layout.
#   test.sh [--no-format] [preset...]
source "$(dirname "$0")/lib.sh"
format=1
[ "${1:-}" != --no-format ] || { format=0; shift; }
scripts/install-deps.sh

# Formatting first, so that a slip fails in a second rather than after the builds.
if [ "$format" -eq 1 ]; then
  echo "=== format"
  git ls-files -z --cached --others --exclude-standard -- '*.cpp' '*.h' |
    xargs -0 clang-format --dry-run -Werror
  echo "=== shell"
  # Every shell script: by its name, or by its first line for those without .sh (.ci/run, the
  # package's maintainer scripts). .shellcheckrc says how the sourced ones are followed.
  git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do
      [ -f "$file" ] || continue
      if [[ "$file" == *.sh ]] || head -n 1 "$file" | grep -qE '^#!.*[/ ](ba)?sh$'; then
        printf '%s\0' "$file"
      fi
    done | xargs -0 shellcheck
fi
echo "=== includes"
scripts/check-includes.py

# ctest --preset gives the tests their environment; the package test runs a test program
# without ctest.
source scripts/test-env.sh

presets=("$@")
[ $# -gt 0 ] || presets=(default asan tsan)
for preset in "${presets[@]}"; do
  echo "=== $preset"
  build_preset "$preset"
  filter=()
  [ "$preset" = tsan ] && filter=(-L threads)
  # ZENTREL_LEFT_OUT: a regular expression of tests that a caller leaves out, saying why.
  [ -z "${ZENTREL_LEFT_OUT:-}" ] || filter+=(-E "$ZENTREL_LEFT_OUT")
  ctest --preset "$preset" -j "$jobs" "${filter[@]}"
  if [ "$preset" = default ]; then
    # The Debian package: built twice from these sources, under two builders' conditions,
    # and compared byte for byte; then the first build installed, run and purged.
    echo "=== reproducible package"
    packages=build/package-builds
    source tests/support/PackageTestMaintainer.sh
    tests/packaging/ReproducibleTest.sh "$packages" "$package_test_maintainer" "$jobs"
    echo "=== package"
    status=0
    tests/packaging/PackageTest.sh build "$PWD" build/tests/installed_program_tests "$packages/first" ||
      status=$?
    # 77: skipped, without root.
    [ "$status" -eq 0 ] || [ "$status" -eq 77 ]
  fi
done
