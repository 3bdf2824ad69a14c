#!/usr/bin/env bash
# Fresh machine to passing tests: install, build, run every test, then run
# each fuzz target for a short, fixed time (scripts/fuzz.sh). JOBS=N limits
# the parallel compilers and tests (default: one per processor).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
export QT_QPA_PLATFORM=offscreen
(cd build && ctest --output-on-failure -j"${JOBS:-$(nproc)}" "$@")
bash scripts/fuzz.sh
