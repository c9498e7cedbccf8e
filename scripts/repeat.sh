#!/usr/bin/env bash
# Runs one flavour's whole suite with every test repeated until it fails, N times at most:
#   scripts/repeat.sh [plain|address|thread] [N]      (plain and 20 by default)
# For a test that fails now and then. Run two flavours at once to give each a loaded machine.
set -euo pipefail
cd "$(dirname "$0")/.."
flavour="${1:-plain}"
count="${2:-20}"
[ "$flavour" = plain ] && flavour=""
BRINDLE_SKIP_SETUP=1 BRINDLE_CTEST_ARGS="--repeat until-fail:$count" bash scripts/test.sh "$flavour"
