#!/usr/bin/env bash
# Fresh machine to passing tests: install, build, run every test, then run
# each fuzz target for a short, fixed time (scripts/fuzz.sh). JOBS=N limits
# the parallel compilers and tests (default: one per processor). The last
# line says whether all passed, with the counts.
set -euo pipefail
cd "$(dirname "$0")/.."
step="setup"
tests="tests not run"
verdict() {
  local status=$?
  if ((status == 0)); then
    local fuzz="3 fuzz targets ran ${FUZZ_SECONDS:-60} s each without a finding"
    [ "${FUZZ_SECONDS:-60}" = 0 ] && fuzz="fuzz targets built, not run"
    echo "test.sh: PASSED: $tests; $fuzz"
  else
    echo "test.sh: FAILED at the $step step: $tests"
  fi
}
trap verdict EXIT

bash scripts/setup.sh
step="build"
bash scripts/build.sh
step="test"
export QT_QPA_PLATFORM=offscreen
log=build/ctest.log
status=0
(cd build && ctest --output-on-failure -j"${JOBS:-$(nproc)}" "$@") 2>&1 | tee "$log" || status=$?
# ctest's summary: "N% tests passed, F tests failed out of T".
if summary="$(grep -oE '[0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)"; then
  read -r failed _ _ _ _ total <<<"$summary"
  tests="$((total - failed)) of $total tests passed"
  ((failed == 0)) || tests="$failed of $total tests failed (see $log)"
else
  tests="no test ran (see $log)"
  ((status != 0)) || status=1
fi
((status == 0)) || exit "$status"
step="fuzz"
bash scripts/fuzz.sh
