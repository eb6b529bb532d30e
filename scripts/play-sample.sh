#!/usr/bin/env bash
# Installs what is missing, builds wavorbit and plays the bundled sample
# until Return.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bash scripts/install-deps.sh
step "building wavorbit in build/ (about a minute)"
build_tree build -DWAVORBIT_TESTS=OFF --target wavorbit
exec build/wavorbit samples/orbit.wav
