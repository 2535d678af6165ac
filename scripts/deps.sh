#!/usr/bin/env bash
# Installs what building and testing Velto EQ needs on Debian 12, and nothing that is
# already there. Sourced by setup.sh and test.sh.
set -euo pipefail

velto_packages=(
    build-essential cmake pkg-config ccache git
    juce-modules-source libfftw3-dev
    libgtest-dev googletest libbenchmark-dev libhwy-dev
    libgtk-3-dev libwebkit2gtk-4.1-dev
    xvfb xauth x11-utils
    chromium
    ardour
)

velto_missing=()
for package in "${velto_packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        velto_missing+=("$package")
    fi
done

# Node.js may come from elsewhere than Debian; only install Debian's when there is none.
if ! command -v node >/dev/null 2>&1; then
    velto_missing+=(nodejs)
fi
if ! command -v npm >/dev/null 2>&1; then
    velto_missing+=(npm)
fi

if ((${#velto_missing[@]} > 0)); then
    velto_sudo=()
    if [[ $(id -u) -ne 0 ]]; then
        velto_sudo=(sudo)
    fi
    echo "Installing: ${velto_missing[*]}"
    "${velto_sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${velto_sudo[@]}" apt-get install -y -qq --no-install-recommends \
        "${velto_missing[@]}"
fi

# The compiler cache lives outside the work tree, so fresh clones rebuild in seconds.
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/velto-eq-ccache}"
export CCACHE_BASEDIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export CCACHE_SLOPPINESS=time_macros
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"

# The page tooling, exactly as the lock file has it (npm test and the page tests run on it).
velto_install_node_modules() {
    if [[ -f "$1/package-lock.json" ]]; then
        (cd "$1" && npm ci --no-audit --no-fund --loglevel=error)
    fi
}
