#!/usr/bin/env bash
# tests/tsan.supp names Qt functions that never call our code directly: the GUI thread's side of
# the X event reader's hand-off and the painting pool's teardown. Qt's event machinery calls code
# of ours only through virtual functions of a few base classes: an event class (its destructor),
# an event dispatcher, a native event filter or the application class (notify). This fails,
# naming the file, as soon as a class of ours derives from one, before a suppressed frame could
# come to call us.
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
