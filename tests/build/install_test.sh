#!/usr/bin/env bash
# "cmake --install" as a user and a packager run it: the program in bin/, a
# launcher the freedesktop validator accepts, the icon in the hicolor theme;
# the install manifest lists exactly what was put there.
# Usage: install_test.sh <build folder>
set -euo pipefail
build="$(realpath "$1")"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# PNG width and height from the IHDR chunk.
png_size() { python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); assert d[:8]==b"\x89PNG\r\n\x1a\n", "not a PNG"; print("%dx%d" % struct.unpack(">II", d[16:24]))' "$1"; }

check_tree() {  # <root of the installed tree> <Exec expected in the launcher>
  local root="$1" exec="$2"
  [ -x "$root/bin/pelmora" ] || fail "no program in $root/bin"
  local launcher="$root/share/applications/pelmora.desktop"
  [ -f "$launcher" ] || fail "no launcher $launcher"
  local said
  said="$(desktop-file-validate "$launcher" 2>&1)" || fail "launcher refused: $said"
  grep -qx "Exec=$exec" "$launcher" || fail "Exec is not $exec: $(grep ^Exec= "$launcher")"
  grep -qx "Icon=pelmora" "$launcher" || fail "launcher names another icon: $(grep ^Icon= "$launcher")"
  for size in 16 32; do
    local icon="$root/share/icons/hicolor/${size}x${size}/apps/pelmora.png"
    [ -f "$icon" ] || fail "no icon $icon"
    [ "$(png_size "$icon")" = "${size}x${size}" ] || fail "$icon is $(png_size "$icon")"
  done
}

# A prefix chosen when installing.
cmake --install "$build" --prefix "$tmp/prefix" --component pelmora >/dev/null
check_tree "$tmp/prefix" "$tmp/prefix/bin/pelmora"
manifest="$build/install_manifest_pelmora.txt"
[ "$(sort "$manifest")" = "$(cd "$tmp/prefix" && find "$PWD" -type f | sort)" ] || fail "manifest differs: $(cat "$manifest")"
# Uninstalling as the README says leaves nothing behind.
xargs -d '\n' rm -f < "$manifest"
[ -z "$(find "$tmp/prefix" -type f)" ] || fail "left after uninstall: $(find "$tmp/prefix" -type f)"

# Stripped as the README installs it: the program without its debug information.
cmake --install "$build" --prefix "$tmp/stripped" --component pelmora --strip >/dev/null
check_tree "$tmp/stripped" "$tmp/stripped/bin/pelmora"
if readelf -S "$tmp/stripped/bin/pelmora" | grep -q '\.debug_'; then fail "the stripped program keeps debug sections"; fi

# A packager's staging folder under DESTDIR: the launcher names the final place.
DESTDIR="$tmp/stage" cmake --install "$build" --prefix /usr --component pelmora >/dev/null
check_tree "$tmp/stage/usr" "/usr/bin/pelmora"

# A prefix Exec could only hold quoted: the program's name instead.
cmake --install "$build" --prefix "$tmp/my prefix" --component pelmora >/dev/null
check_tree "$tmp/my prefix" "pelmora"
echo "install: ok"
