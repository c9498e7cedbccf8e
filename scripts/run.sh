#!/usr/bin/env bash
# Sets up, builds, installs (to /usr/local) and starts a deliverable:
#   scripts/run.sh [deliverable]     brindle-14-15 by default
# Run as root or with sudo: setup and the install write to system folders. Once installed, an
# operator starts a deliverable by its name (brindle-14-15), as any user of the group dialout.
set -euo pipefail
cd "$(dirname "$0")/.."
name="${1:-brindle-14-15}"
bash scripts/setup.sh
bash scripts/build.sh
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
$SUDO cmake --install build >/dev/null
exec "/usr/local/bin/$name"
