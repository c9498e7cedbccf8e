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
# LeakSanitizer finds nothing to suppress. tests/tsan.supp names the Qt functions whose reports
# ThreadSanitizer is told to drop, and why.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp"
# BRINDLE_CTEST_ARGS: further ctest options (scripts/repeat.sh sets a repeat).
# shellcheck disable=SC2086
ctest --test-dir "$dir" --output-on-failure --parallel "$(nproc)" ${BRINDLE_CTEST_ARGS:-}
