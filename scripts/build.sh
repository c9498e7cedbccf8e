#!/usr/bin/env bash
# Configures and builds one flavour: scripts/build.sh [address|thread]
# The plain build goes to build/, sanitizer builds to build-address/ and build-thread/.
# Warnings are errors.
set -euo pipefail
cd "$(dirname "$0")/.."
flavour="${1:-}"
dir="build${flavour:+-$flavour}"
cmake -S . -B "$dir" -G Ninja -DBRINDLE_SANITIZE="$flavour" -DBRINDLE_WERROR=ON >/dev/null
cmake --build "$dir" --parallel
