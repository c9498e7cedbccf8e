#!/usr/bin/env bash
# Builds the reader link's libFuzzer harnesses with clang (ASan+UBSan) in build-fuzz/ and runs
# each for BRINDLE_FUZZ_SECONDS (60 by default) on a copy of its seed corpus in tests/fuzz/corpus.
# Fails on any finding; the input that found it is kept as build-fuzz/findings/<harness>-*.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${BRINDLE_FUZZ_SECONDS:-60}"
dir=build-fuzz

CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DBRINDLE_FUZZ=ON -DBRINDLE_WERROR=ON >/dev/null
cmake --build "$dir" --parallel

export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
mkdir -p "$dir/findings" "$dir/logs"
passed=0
failed=0
# One harness per seed corpus: tests/fuzz/corpus/<harness>/.
for corpus in tests/fuzz/corpus/*/; do
  harness="$(basename "$corpus")"
  work="$(mktemp -d)"
  cp "$corpus"* "$work"/
  log="$dir/logs/$harness.log"
  echo "fuzzing $harness for ${seconds}s"
  if "$dir/tests/fuzz/fuzz_$harness" -max_total_time="$seconds" -timeout=10 -max_len=4096 \
      -print_final_stats=1 -artifact_prefix="$dir/findings/$harness-" "$work" >"$log" 2>&1; then
    grep -E '^(Done|stat::new_units_added)' "$log" || true
    passed=$((passed + 1))
  else
    echo "FINDING in $harness (log: $log):"
    tail -n 60 "$log"
    failed=$((failed + 1))
  fi
  rm -rf "$work"
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
