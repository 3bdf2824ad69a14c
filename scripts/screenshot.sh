#!/usr/bin/env bash
# Renders a small sample preference dialog under Xvfb and saves its picture.
# Usage: scripts/screenshot.sh [output.png]   (default: build/sample-dialog.png)
#        scripts/screenshot.sh --main-window [output.png]
#        (the program's own main window; default: build/main-window.png, and
#        beside it one picture per page: main-window-Basic.png, ...)
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ "${1:-}" == "--main-window" ]]; then
  out="$(realpath -m "${2:-build/main-window.png}")"
  cmake -S . -B build >/dev/null
  cmake --build build -j4 --target main_window_picture >/dev/null
  home="$(mktemp -d)"  # the settings and the pages' default folders go here, not into ~/.config
  trap 'rm -rf "$home"' EXIT
  QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME="$home" \
    xvfb-run -a -s "-screen 0 1024x768x24" build/tests/main_window_picture "$out"
  echo "screenshot: $out"
  exit 0
fi
out="$(realpath -m "${1:-build/sample-dialog.png}")"
cmake -S . -B build >/dev/null
cmake --build build -j4 --target test_preference >/dev/null
PELMORA_SCREENSHOT="$out" QT_QPA_PLATFORM=xcb \
  xvfb-run -a -s "-screen 0 1024x768x24" build/tests/test_preference --gtest_filter='SampleDialog.*'
echo "screenshot: $out"
