#!/usr/bin/env bash
# Builds Zentrel and starts it.
source "$(dirname "$0")/lib.sh"
scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target zentrel
exec build/zentrel
