#!/usr/bin/env bash
# Sets up, builds and starts a deliverable: scripts/run.sh [deliverable], brindle-14-15 by default.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
exec "build/builds/${1:-brindle-14-15}"
