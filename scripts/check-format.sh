#!/usr/bin/env bash
# Checks every C++ source file in git against the root .clang-format; lists the files that
# differ and fails if there are any. `clang-format -i <file>` puts one right.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h')
((${#files[@]})) || { echo "check-format: no source files found (not a git checkout?)"; exit 1; }
# One run for all files: clang-format takes about a second to start, far longer than a file.
status=0
report=$(clang-format --style=file --dry-run --Werror "${files[@]}" 2>&1 >/dev/null) || status=$?
((status == 0)) && { echo "check-format: ${#files[@]} files formatted"; exit 0; }
mapfile -t bad < <(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' \
  <<<"$report" | sort -u)
if ((${#bad[@]} == 0)); then
  # Not a formatting verdict (an unreadable style file, a missing file): show it as it is.
  printf 'check-format: clang-format failed (status %d):\n%s\n' "$status" "$report"
  exit 1
fi
echo "not formatted with .clang-format (${#bad[@]} of ${#files[@]} files):"
printf '  %s\n' "${bad[@]}"
exit 1
