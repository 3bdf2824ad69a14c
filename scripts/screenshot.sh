#!/usr/bin/env bash
# Renders a small sample preference dialog under Xvfb and saves its picture.
# Usage: scripts/screenshot.sh [output.png]   (default: build/sample-dialog.png)
set -euo pipefail
cd "$(dirname "$0")/.."
out="$(realpath -m "${1:-build/sample-dialog.png}")"
cmake -S . -B build >/dev/null
cmake --build build -j4 --target test_preference >/dev/null
PELMORA_SCREENSHOT="$out" QT_QPA_PLATFORM=xcb \
  xvfb-run -a -s "-screen 0 1024x768x24" build/tests/test_preference --gtest_filter='SampleDialog.*'
echo "screenshot: $out"
