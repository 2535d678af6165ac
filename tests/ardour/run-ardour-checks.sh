#!/usr/bin/env bash
# Runs velto_session_checks.lua in Ardour's headless Lua session tool against a built bundle:
#   run-ardour-checks.sh <folder holding "Velto EQ.vst3">
# Ardour's cache, configuration and the session live in a temporary folder, removed afterwards.
set -euo pipefail

bundle_dir=$(cd "$1" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ardour_lib=/usr/lib/ardour7

if [[ ! -x "$ardour_lib/luasession" ]]; then
    echo "Ardour 7's luasession is not installed (scripts/deps.sh installs ardour)" >&2
    exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/velto-ardour.XXXXXX")
# VELTO_ARDOUR_KEEP=1 keeps the folder (session, exports, log) to look into a failure.
xvfb_pid=
cleanup() {
    if [[ -n "$xvfb_pid" ]]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    if [[ -z "${VELTO_ARDOUR_KEEP:-}" ]]; then
        rm -rf "$work"
    fi
}
trap cleanup EXIT
mkdir -p "$work/config" "$work/cache" "$work/exports"

export LD_LIBRARY_PATH="$ardour_lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
export ARDOUR_DATA_PATH="$here/data:/usr/share/ardour7"
export ARDOUR_CONFIG_PATH=/etc/ardour7
export ARDOUR_DLL_PATH="$ardour_lib"
export XDG_CONFIG_HOME="$work/config"
export XDG_CACHE_HOME="$work/cache"
export VST3_PATH="$bundle_dir"
export VELTO_ARDOUR_WORK="$work"
# The EQ's framework opens an X display even with no editor, falling back to :0 without
# DISPLAY; another program's server there may go away mid-session. A private virtual display,
# its number read once the server is ready to take clients.
mkfifo "$work/display"
Xvfb -displayfd 3 -nolisten tcp -screen 0 640x480x24 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
read -r display_number <"$work/display" || true
if [[ -z "${display_number:-}" ]]; then
    echo "Xvfb did not start:" >&2
    cat "$work/xvfb.log" >&2
    exit 1
fi
export DISPLAY=":$display_number"
unset WAYLAND_DISPLAY

# Ardour's sessions read plug-ins from the scanner's cache; a fresh cache for this build.
"$ardour_lib/ardour-vst3-scanner" -q -f "$bundle_dir/Velto EQ.vst3"

"$ardour_lib/luasession" "$here/velto_session_checks.lua" 2>&1 | tee "$work/log.txt"
grep -q '^ALL ARDOUR CHECKS PASSED$' "$work/log.txt"
