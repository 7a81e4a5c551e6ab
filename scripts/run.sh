#!/usr/bin/env bash
# Installs what the build needs, builds the program (`dev` preset) and runs it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh
cmake --preset dev
cmake --build --preset dev --target vantrel
exec ./build/dev/app/vantrel "$@"
