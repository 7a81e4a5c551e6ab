#!/usr/bin/env bash
# Installs what the build needs, then configures, builds and runs every test
# (unit, end-to-end and browser) with the `ci` preset.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh
cmake --workflow --preset ci
