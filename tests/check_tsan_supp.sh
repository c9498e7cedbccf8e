#!/usr/bin/env bash
# tests/tsan.supp names Qt functions that never call our code directly: Qt's event delivery and
# teardown, its event dispatcher and its X event reader. They would call us should a class of
# ours derive from a Qt event class, an event dispatcher, a native event filter or the
# application class; this fails, naming the file, as soon as one does.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h')
((${#files[@]})) || { echo "check_tsan_supp: no source files found (not a git checkout?)"; exit 1; }
# A class head up to its opening brace, bases included, across lines.
found=$(perl -0777 -ne '
  while (/\b(?:class|struct)\s+\w+[^;{()]*?:\s*([^;{]*)\{/g) {
    my ($head, $bases) = ($&, $1);
    $head =~ s/\s+/ /g;
    print "  $ARGV: $head\n" if $bases =~ /\b(?:Q\w*Event|QAbstractEventDispatcher|QEventDispatcher\w*|QAbstractNativeEventFilter|Q(?:Core|Gui)?Application)\b/;
  }' "${files[@]}")
if [ -n "$found" ]; then
  echo "a class that Qt's suppressed functions would call (see tests/tsan.supp):"
  printf '%s\n' "$found"
  exit 1
fi
echo "check_tsan_supp: none of ${#files[@]} files derives from an event, dispatcher, filter or application class"
