#!/usr/bin/env bash
# Fresh machine to passing tests: install, build, run every test, then run
# each fuzz target for a short, fixed time (scripts/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
export QT_QPA_PLATFORM=offscreen
(cd build && ctest --output-on-failure -j"$(nproc)" "$@")
bash scripts/fuzz.sh
