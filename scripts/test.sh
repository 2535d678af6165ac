#!/usr/bin/env bash
# Installs what is missing, builds everything (plug-in, tests, benchmarks) and runs every test.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/deps.sh"

cd "$root"
velto_install_node_modules "$root"

build="$root/build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j"$(nproc)"

ctest --test-dir "$build" --output-on-failure -j"$(nproc)" -LE window
# The editor in a real window (a helper process and WebKit under Xvfb) runs on its own, so a
# busy machine cannot starve its timing; a case that still misses its start gets one more try.
ctest --test-dir "$build" --output-on-failure -L window --repeat until-pass:2

if [[ -f package.json ]]; then
    npm test
fi
