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
mkdir -p "$work/config" "$work/cache"

export LD_LIBRARY_PATH="$ardour_lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
export ARDOUR_DATA_PATH="$here/data:/usr/share/ardour7"
export ARDOUR_CONFIG_PATH=/etc/ardour7
export ARDOUR_DLL_PATH="$ardour_lib"
export XDG_CONFIG_HOME="$work/config"
export XDG_CACHE_HOME="$work/cache"
export VST3_PATH="$bundle_dir"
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

# Ardour 7.3's Lua tool itself now and then dies of a corrupted heap in its export code (seen
# with no plug-in in the session at all). Each part of the checks runs in a process of its own,
# and a part whose process dies by a signal starts again in a fresh folder; a check that fails,
# or any other error, ends the run at once.
run_part() {
    local part=$1 attempt status
    for attempt in $(seq 1 15); do
        export VELTO_ARDOUR_PART="$part" VELTO_ARDOUR_WORK="$work/$part-$attempt"
        mkdir -p "$VELTO_ARDOUR_WORK/exports"
        status=0
        "$ardour_lib/luasession" "$here/velto_session_checks.lua" >"$VELTO_ARDOUR_WORK/log.txt" 2>&1 || status=$?
        cat "$VELTO_ARDOUR_WORK/log.txt"

        if grep -q '^ALL ARDOUR CHECKS PASSED$' "$VELTO_ARDOUR_WORK/log.txt"; then
            part_folder=$VELTO_ARDOUR_WORK
            return 0
        fi

        if ((status < 128)) || grep -q '^FAIL ' "$VELTO_ARDOUR_WORK/log.txt"; then
            return 1
        fi

        echo "Ardour's Lua tool died of signal $((status - 128)) in part $part (attempt $attempt); starting again" >&2
    done
    return 1
}

run_part first
export VELTO_ARDOUR_SAVED=$part_folder
run_part reopen
run_part mono
echo "ALL PARTS PASSED"
