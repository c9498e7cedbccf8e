#!/usr/bin/env bash
# Remakes, from one run of the real-window test, its reference images (tests/xvfb/reference/)
# and the README's pictures (docs/). The test drives brindle-14-15 under Xvfb against the reader
# emulator (root or user namespaces, Xvfb, xdotool and ImageMagick needed; see tests/xvfb/);
# recording, it writes what each state drew as that state's reference instead of comparing,
# and only when every other check of the run passed. Look at the new images before keeping them.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
# A run that cannot take place must not leave the old pictures standing as if remade.
BRINDLE_NO_SKIP=1 BRINDLE_RECORD_REFERENCES=1 \
    ctest --test-dir build -R '^real_window$' --output-on-failure
shots=build/tests/real_window
mkdir -p docs
# The main window while it prepares cards: the reference of that state as it is.
cp tests/xvfb/reference/polling.png docs/main-window.png
# The message over the main window: that step's screen, cut to where the main window is (Xvfb
# has no window manager, so no frame).
convert "$shots/"*-already-prepared-message.png -crop "$(cat "$shots/main-window.geometry")" \
    +repage -strip docs/message-dialog.png
