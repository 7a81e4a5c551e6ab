#!/usr/bin/env bash
# Installs what the build needs, then configures, builds and runs every test
# (unit and end-to-end) with the `ci` preset. The tests run inside a virtual
# X display so that the GTK backends are exercised for real. Before them the
# fuzz preset (clang-19, AddressSanitizer and UBSan) builds its libFuzzer
# targets only and replays the seed corpus and the regression inputs once.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh
cmake --preset ci
cmake --build --preset ci
cmake --preset fuzz
cmake --build --preset fuzz
ctest --preset fuzz
xvfb-run -a -s "-screen 0 1280x800x24" ctest --preset ci
