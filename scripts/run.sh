#!/usr/bin/env bash
# Installs what is missing, builds the program (not the tests), and runs it
# with the given arguments, e.g. scripts/run.sh --minimized
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh pelmora
exec build/pelmora "$@"
