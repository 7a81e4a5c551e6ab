#!/usr/bin/env bash
# Installs what the build needs, then configures, builds and runs every test
# (unit and end-to-end) with the `ci` preset. The tests run inside a virtual
# X display so that the GTK backends are exercised for real.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh
cmake --preset ci
cmake --build --preset ci
xvfb-run -a -s "-screen 0 1280x800x24" ctest --preset ci
