#!/usr/bin/env bash
# Installs what is missing, builds Velto EQ in Release and installs the plug-in in ~/.vst3.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/deps.sh"

cd "$root"
velto_install_node_modules "$root"

cmake -S "$root" -B "$root/build-release" -DCMAKE_BUILD_TYPE=Release \
    -DVELTO_BUILD_TESTS=OFF -DVELTO_BUILD_BENCHMARKS=OFF
cmake --build "$root/build-release" -j"$(nproc)" --target VeltoEq_VST3

bundle="$root/build-release/plugin/VeltoEq_artefacts/Release/VST3/Velto EQ.vst3"
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Velto EQ.vst3"
cp -R "$bundle" "$HOME/.vst3/"
echo "Installed $HOME/.vst3/Velto EQ.vst3"
