#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
set -euo pipefail
packages=(
  build-essential cmake pkg-config
  zlib1g-dev qt6-base-dev libxcb1-dev libcurl4-openssl-dev libsodium-dev libgtest-dev libgmock-dev
  # tests: SMTP server with TLS and login, certificates, ZIP interop, HTTP server,
  # desktop-entry reading (GLib), GUI
  python3 python3-aiosmtpd python3-gi gir1.2-glib-2.0 openssl zip unzip xvfb xauth
  # tests: archives that libarchive (bsdtar) and 7-Zip make, restored or refused
  libarchive-tools 7zip
  # tests: desktop entries checked by the freedesktop validator
  desktop-file-utils
  # what a user sees: a window manager, a notification-area host, pointer and keys
  openbox trayer xdotool
  # a private session bus with a notification service (GLib from python3-gi)
  dbus-daemon dbus-session-bus-common
  # benchmark: the curl tool beside the mail step
  curl
  # fuzz targets: clang with its libFuzzer and sanitizer runtimes
  clang libclang-rt-dev
)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
