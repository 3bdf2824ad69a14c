#!/usr/bin/env bash
# A larger project takes this one in with add_subdirectory and links
# pelmora_lib. Configured only (a build would take minutes): the outer
# project checks that every library of the program came out a static library
# with its sources, and the generated link line names each of them.
# Usage: subproject_test.sh <source folder of this project>
set -euo pipefail
source="$(realpath "$1")"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

layers="platform_ziparchive platform_preference_store platform_winapi platform_cdo platform_toolkit
  platform_preference kvo tarlo tarlo_process pelmora_engine pelmora_ui"
mkdir -p "$tmp/outer"
cat > "$tmp/outer/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(Outer LANGUAGES C CXX)
add_subdirectory("$source" pelmora)
add_executable(outer main.cpp)
target_link_libraries(outer PRIVATE pelmora_lib)
foreach(layer $layers)
  get_target_property(type \${layer} TYPE)
  get_target_property(sources \${layer} SOURCES)
  if(NOT type STREQUAL "STATIC_LIBRARY" OR NOT sources)
    message(FATAL_ERROR "\${layer} is \${type} with sources '\${sources}'")
  endif()
  foreach(s \${sources})
    if(IS_ABSOLUTE "\${s}" AND NOT EXISTS "\${s}")
      message(FATAL_ERROR "\${layer}: \${s} does not exist")
    endif()
  endforeach()
endforeach()
CMAKE
echo 'int main() { return 0; }' > "$tmp/outer/main.cpp"

cmake -G "Unix Makefiles" -S "$tmp/outer" -B "$tmp/build" >"$tmp/configure.log" 2>&1 ||
  fail "configure failed: $(cat "$tmp/configure.log")"
link="$tmp/build/CMakeFiles/outer.dir/link.txt"
[ -f "$link" ] || fail "no link line for outer"
for layer in $layers; do
  grep -q "pelmora/lib${layer}\.a" "$link" || fail "outer does not link lib${layer}.a: $(cat "$link")"
done
# The outer project's build gets the program's libraries, not its tests.
if cmake --build "$tmp/build" --target help | grep -q "test_tarlo"; then fail "the tests came along"; fi
echo "subproject: ok"
