#!/usr/bin/env bash
# Builds Zentrel and starts it. Installs only what building and running need (no test
# toolchain), and builds the Release preset's configuration without the tests and benchmarks,
# in a folder of its own, so that the test preset's build keeps its options. Warnings are no
# errors here: a newer compiler's new warning must not keep a user from the program.
source "$(dirname "$0")/lib.sh"
scripts/install-deps.sh --run
cmake --preset default -B build-start -DZENTREL_TESTS=OFF -DZENTREL_BENCHMARKS=OFF \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=OFF >/dev/null
cmake --build build-start -j "$jobs" --target zentrel
exec build-start/zentrel
