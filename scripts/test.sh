#!/usr/bin/env bash
# Sets up, builds and runs every test: scripts/test.sh [address|thread]
# Set BRINDLE_SKIP_SETUP=1 to skip the package check.
set -euo pipefail
cd "$(dirname "$0")/.."
flavour="${1:-}"
[ "${BRINDLE_SKIP_SETUP:-0}" = 1 ] || bash scripts/setup.sh
bash scripts/build.sh "$flavour"
dir="build${flavour:+-$flavour}"

export QT_QPA_PLATFORM=offscreen
# No suppression files: the suites give no report from Qt, GLib or the system libraries. Should
# one come up, it is read, and either fixed or suppressed by name of the one library function
# that identifies it; never by library, since every handler of ours runs under Qt's frames.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
ctest --test-dir "$dir" --output-on-failure --parallel "$(nproc)"
