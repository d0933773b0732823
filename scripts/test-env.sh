# shellcheck shell=bash
# The tests' environment, for a test or benchmark program run outside ctest: the environment of
# the test presets in CMakePresets.json, which ctest --preset gives the tests by itself, as the
# default preset has it. The home of the tests' own is made when it is missing; ctest makes it
# afresh for each run.
# Sourced: source scripts/test-env.sh
eval "$(python3 - "$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)" <<'PYTHON'
import json, shlex, sys
root = sys.argv[1]
presets = json.load(open(root + "/CMakePresets.json"))["testPresets"]
environment = next(p for p in presets if p["name"] == "environment")["environment"]
for name, value in environment.items():
    value = value.replace("${sourceDir}", root).replace("${presetName}", "default")
    print(f"export {name}={shlex.quote(value)}")
PYTHON
)"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME"
mkdir -p "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
