#!/usr/bin/env bash
# Installs what is missing, builds, and runs the program with the given
# arguments, e.g. scripts/run.sh --minimized
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
exec build/pelmora "$@"
