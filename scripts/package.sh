#!/usr/bin/env bash
# Builds the Debian package of Zentrel with CPack: build/zentrel_<version>_<architecture>.deb.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
(cd build && cpack -G DEB)
