#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Vantrel needs,
# plus the front-end tooling from npm. Safe to run again: installed packages are kept.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang-format clang-tidy
  # the fuzz preset: clang with libFuzzer, the sanitizer runtimes and the
  # symbolizer for their reports (the product build stays on GCC)
  clang-19 libclang-rt-19-dev llvm-19
  # libraries
  nlohmann-json3-dev libsimdjson-dev libyaml-dev libcurl4-openssl-dev libasio-dev libzxing-dev
  libstb-dev libwebp-dev libpng-dev libjpeg-dev libgif-dev libssl-dev libwebkit2gtk-4.1-dev
  gsettings-desktop-schemas
  libglib2.0-bin libdbusmenu-glib-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev v2ray openssl curl qrencode xvfb xauth
  python3 chromium
  # desktop tests: CJK glyphs for screenshots, a private session bus, the fake tray host
  fonts-noto-cjk dbus python3-gi libxtst-dev
  # the desktop proxy keys on dconf, as real desktops keep them, and a headless
  # Wayland compositor for the end-of-session tests
  dconf-service dconf-gsettings-backend weston
)
# Node.js for the browser tests: Debian's only when the machine has none of its own.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Front-end browser-test tooling (playwright-core drives the system chromium).
if [ -f "$root/tests/browser/package.json" ] && [ ! -d "$root/tests/browser/node_modules" ]; then
  (cd "$root/tests/browser" && npm ci --no-audit --no-fund)
fi
