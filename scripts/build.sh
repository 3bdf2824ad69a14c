#!/usr/bin/env bash
# Configures and builds into build/: everything, or only the targets given
# (e.g. scripts/build.sh pelmora). JOBS=N limits the parallel compilers
# (default: one per processor); each may take about 1 GB.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" >/dev/null
targets=()
(($#)) && targets=(--target "$@")
cmake --build build -j"${JOBS:-$(nproc)}" "${targets[@]}"
