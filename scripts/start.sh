#!/usr/bin/env bash
# Builds Zentrel and starts it. Installs only what building and running need (no test
# toolchain), and builds the Release preset's configuration without the tests and benchmarks,
# in a folder of its own, so that the test preset's build keeps its options.
source "$(dirname "$0")/lib.sh"
scripts/install-deps.sh --run
cmake --preset default -B build-start -DZENTREL_TESTS=OFF -DZENTREL_BENCHMARKS=OFF >/dev/null
cmake --build build-start -j "$jobs" --target zentrel
exec build-start/zentrel
