# shellcheck shell=bash
# The tests' environment, for a test or benchmark program run outside ctest: the environment of
# the test presets in CMakePresets.json, which ctest --preset gives the tests by itself.
# Sourced: source scripts/test-env.sh
eval "$(python3 - "$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)" <<'PYTHON'
import json, shlex, sys
root = sys.argv[1]
presets = json.load(open(root + "/CMakePresets.json"))["testPresets"]
environment = next(p for p in presets if p["name"] == "environment")["environment"]
for name, value in environment.items():
    print(f"export {name}={shlex.quote(value.replace('${sourceDir}', root))}")
PYTHON
)"
