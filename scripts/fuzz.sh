#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UBSan) into
# build-fuzz/ and runs each for a fixed time, one after the other, starting
# from the seed corpus in fuzz/corpus/. Any finding ends the script with an
# error; the input that caused it is kept in build-fuzz/artifacts/.
#   FUZZ_SECONDS  time per target (default 60; 0 builds only)
#   FUZZ_JOBS     parallel fuzzing processes per target (default 1)
#   JOBS          parallel compilers (default: one per processor)
#   arguments     the targets to run (default: all three)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${FUZZ_SECONDS:-60}"
jobs="${FUZZ_JOBS:-1}"
targets=("$@")
((${#targets[@]})) || targets=(zip_reader extract settings)

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S . -B build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPELMORA_FUZZ=ON -DPELMORA_TESTS=OFF -DPELMORA_BENCH=OFF "${launcher[@]}" >/dev/null
cmake --build build-fuzz -j"${JOBS:-$(nproc)}" --target "${targets[@]/#/fuzz_}"
((seconds > 0)) || exit 0

root="$PWD/build-fuzz"
# The targets' scratch files go to a memory-backed folder where there is a
# roomy one (an archive of the maximum input length may expand to 100 MB).
scratch=""
if [ "$(df --output=avail -k /dev/shm 2>/dev/null | tail -n 1)" -ge 1048576 ] 2>/dev/null; then
  scratch="$(mktemp -d /dev/shm/pelmora-fuzz.XXXXXX)"
fi
[ -n "$scratch" ] || scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export TMPDIR="$scratch"
seeds="$PWD/fuzz/corpus"
mkdir -p "$root/artifacts" "$root/logs"
for t in "${targets[@]}"; do
  corpus="$root/corpus/$t"   # grows here; the seeds in the repository stay as they are
  mkdir -p "$corpus"
  options=(-max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -malloc_limit_mb=512 -max_len=100000
           -print_final_stats=1 -artifact_prefix="$root/artifacts/$t-")
  # The settings reader tells about skipped lines and unreadable values.
  [ "$t" = settings ] && options+=(-close_fd_mask=3)
  ((jobs > 1)) && options+=(-jobs="$jobs" -workers="$jobs")
  log="$root/logs/$t.log"
  echo "fuzzing $t for ${seconds}s"
  # Several jobs write their own fuzz-N.log into the current folder.
  if ! (cd "$root/logs" && "$root/fuzz/fuzz_$t" "${options[@]}" "$corpus" "$seeds/$t") >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzz target $t found a fault; see $log and $root/artifacts/" >&2
    exit 1
  fi
  grep -hE "^(#[0-9]+.*DONE|stat::number_of_executed_units|stat::peak_rss_mb)" "$log" "$root"/logs/fuzz-*.log 2>/dev/null || true
done
