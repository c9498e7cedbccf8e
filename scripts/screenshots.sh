#!/usr/bin/env bash
# Refreshes the README's pictures from the real-window test, which drives brindle-14-15 under
# Xvfb against the reader emulator (root, Xvfb and xdotool needed; see tests/xvfb/).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
ctest --test-dir build -R '^real_window$' --output-on-failure
shots=build/tests/real_window
mkdir -p docs
# Xvfb has no window manager: the window sits centred on the 800x600 screen, without a frame.
crop="428x209+182+178"
convert "$shots/"*-polling.png -crop "$crop" +repage docs/main-window.png
convert "$shots/"*-already-prepared-message.png -crop "$crop" +repage docs/message-dialog.png
