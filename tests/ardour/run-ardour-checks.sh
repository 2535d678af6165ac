#!/usr/bin/env bash
# Runs velto_session_checks.lua in Ardour's headless Lua session tool against a built bundle:
#   run-ardour-checks.sh <folder holding "Velto EQ.vst3">
# Ardour's cache, configuration and the session live in a temporary folder, removed afterwards.
#   VELTO_ARDOUR_PART_LIMIT  seconds one part may take before it counts as hung (default 120;
#                            a part normally takes a few)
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
part_pid=
cleanup() {
    if [[ -n "$part_pid" ]]; then
        kill -KILL -- "-$part_pid" 2>/dev/null || true
    fi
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

part_limit=${VELTO_ARDOUR_PART_LIMIT:-120}
# A program told to end gets this long to do so before it is killed.
grace_seconds=10
# Deaths by a signal are quick to retry, hangs cost a whole limit each: both are bounded, so
# that the run ends on its own inside CTest's limit (3 hangs: about 6.5 minutes, and a death
# takes seconds). Under full load the mono part died in 27 of 44 attempts, once 9 in a row.
attempts_per_part=25
hangs_allowed=3
hangs=0

# Runs a program of Ardour's in a session (so a process group) of its own, output to the file
# given first. Returns its status, or 124 when it ran past part_limit; its whole group has then
# been ended, with TERM and, after grace_seconds, KILL.
run_limited() {
    local log=$1 timer grace finished status=0
    shift
    setsid "$@" >"$log" 2>&1 </dev/null &
    part_pid=$!
    sleep "$part_limit" >/dev/null 2>&1 </dev/null &
    timer=$!
    wait -n -p finished "$part_pid" "$timer" || status=$?

    if [[ "$finished" == "$part_pid" ]]; then
        kill "$timer" 2>/dev/null || true
        wait "$timer" 2>/dev/null || true
        part_pid=
        return "$status"
    fi

    kill -TERM -- "-$part_pid" 2>/dev/null || true
    sleep "$grace_seconds" >/dev/null 2>&1 </dev/null &
    grace=$!
    finished=
    wait -n -p finished "$part_pid" "$grace" || true

    if [[ "$finished" != "$part_pid" ]]; then
        kill -KILL -- "-$part_pid" 2>/dev/null || true
        wait "$part_pid" 2>/dev/null || true
    fi

    kill "$grace" 2>/dev/null || true
    wait "$grace" 2>/dev/null || true
    part_pid=
    return 124
}

# Ardour's sessions read plug-ins from the scanner's cache; a fresh cache for this build. A
# cache counts only when it is newer than the bundle to the second, so a bundle built this very
# second (right before the tests, as in CI) would be found by no session: wait for the clock to
# pass the bundle's newest file first.
newest=$(find "$bundle_dir/Velto EQ.vst3" -printf '%T@\n' | sort -n | tail -n 1)
newest=${newest%.*}
while (($(date +%s) <= newest)); do
    sleep 0.1
done
scan_status=0
run_limited "$work/scan.txt" "$ardour_lib/ardour-vst3-scanner" -q -f "$bundle_dir/Velto EQ.vst3" || scan_status=$?
cat "$work/scan.txt"
if ((scan_status != 0)); then
    echo "Ardour's plug-in scanner failed (status $scan_status; 124: past ${part_limit} s)" >&2
    exit 1
fi

# Ardour 7.3's Lua tool itself now and then dies of a corrupted heap in its export code (seen
# with no plug-in in the session at all), or deadlocks in free() after corrupting it. Each part
# of the checks runs in a process of its own; a part whose process dies by a signal, or passes
# its time limit, starts again in a fresh folder. A check that fails, or any other error, ends
# the run at once.
run_part() {
    local part=$1 attempt status log
    for attempt in $(seq 1 "$attempts_per_part"); do
        export VELTO_ARDOUR_PART="$part" VELTO_ARDOUR_WORK="$work/$part-$attempt"
        mkdir -p "$VELTO_ARDOUR_WORK/exports"
        log="$VELTO_ARDOUR_WORK/log.txt"
        status=0
        run_limited "$log" "$ardour_lib/luasession" "$here/velto_session_checks.lua" || status=$?
        cat "$log"

        # The checks are done once they say so; the tool dying or hanging on its way out after
        # that changes nothing in them.
        if grep -q '^ALL ARDOUR CHECKS PASSED$' "$log"; then
            if ((status == 124)); then
                echo "Ardour's Lua tool passed its limit of ${part_limit} s in part $part (attempt $attempt) after its checks passed; ended it" >&2
            fi
            part_folder=$VELTO_ARDOUR_WORK
            return 0
        fi

        if grep -q '^FAIL ' "$log"; then
            return 1
        fi

        if ((status == 124)); then
            hangs=$((hangs + 1))
            if ((hangs > hangs_allowed)); then
                echo "Ardour's Lua tool passed its limit of ${part_limit} s in part $part (attempt $attempt), hang $hangs of at most $hangs_allowed; giving up" >&2
                return 1
            fi
            echo "Ardour's Lua tool passed its limit of ${part_limit} s in part $part (attempt $attempt); ended it (hang $hangs of at most $hangs_allowed), starting again" >&2
        elif ((status >= 128)); then
            echo "Ardour's Lua tool died of signal $((status - 128)) in part $part (attempt $attempt); starting again" >&2
        else
            return 1
        fi
    done
    echo "Part $part did not pass in $attempts_per_part attempts" >&2
    return 1
}

run_part first
export VELTO_ARDOUR_SAVED=$part_folder
run_part reopen
run_part mono
echo "ALL PARTS PASSED"
