#!/usr/bin/env bash
# What the open editor costs, run by hand (it takes a few minutes and a quiet machine): the
# built bundle hosted by build/bench/EditorCostHost in a real window under a private Xvfb,
# eight bands set, once with noise played in real time and once idle, each with the helper's
# own compositing choice and with compositing forced off. For each case it prints the processor
# time of the host, the helper and each web-engine process over 10 s (after 8 s of settling),
# in % of one core, and the time from the editor's request to the drawn page.
#
#   bash scripts/editor-cost.sh [--build DIR] [--with-compositing] [--settle S] [--measure S]
#                               [--opens N]
#
# Each host opens the editor N times (default 5): the first opening in a process, then again
# after each close; the slowest opening is the one judged. Timings depend on what else the
# machine is doing: run it on a quiet one.
#
# --with-compositing adds a column with compositing forced on (VELTO_WEBVIEW_COMPOSITING=on).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build"
settle=8
measure=10
opens=5
columns=(default off)

while (($# > 0)); do
    case "$1" in
        --build) build="$(cd "$2" && pwd)"; shift 2 ;;
        --with-compositing) columns+=(on); shift ;;
        --settle) settle="$2"; shift 2 ;;
        --measure) measure="$2"; shift 2 ;;
        --opens) opens="$2"; shift 2 ;;
        *) echo "unknown argument: $1" >&2; exit 2 ;;
    esac
done

host="$build/bench/EditorCostHost"
bundle="$build/plugin/VeltoEq_artefacts/Release/VST3/Velto EQ.vst3"
[[ -d "$bundle" ]] || bundle="$(find "$build" -maxdepth 6 -type d -name 'Velto EQ.vst3' | head -n1)"

if [[ ! -x "$host" || ! -d "$bundle" ]]; then
    echo "build first: cmake --build $build --target EditorCostHost" >&2
    exit 1
fi

work="$(mktemp -d)"
xvfb_pid=""

cleanup() {
    if [[ -n "$xvfb_pid" ]]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# A private server: the editor's window never lands on someone's desktop.
exec {display_fd}>"$work/display"
Xvfb -displayfd "$display_fd" -screen 0 1920x1200x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do
    [[ -s "$work/display" ]] && break
    sleep 0.1
done
exec {display_fd}>&-
display_number="$(head -n1 "$work/display")"
[[ -n "$display_number" ]] || { echo "Xvfb did not start" >&2; exit 1; }

run_case() { # column audio|idle -> the host's output in $work/<column>-<mode>.txt
    local column="$1" mode="$2"
    local out="$work/$column-$mode.txt"
    local environment=(DISPLAY=":$display_number" VELTO_TEST_PREFERENCES_DIR="$work/preferences-$column-$mode")
    mkdir -p "$work/preferences-$column-$mode"

    case "$column" in
        off) environment+=(WEBKIT_DISABLE_COMPOSITING_MODE=1) ;;
        on) environment+=(VELTO_WEBVIEW_COMPOSITING=on) ;;
    esac

    echo "running: $column, $mode" >&2
    env "${environment[@]}" "$host" --bundle="$bundle" --"$mode" --settle="$settle" --measure="$measure" \
        --opens="$opens" --x-server-pid="$xvfb_pid" >"$out" 2>"$work/$column-$mode.log" || {
        echo "the host failed ($column, $mode):" >&2
        tail -n 20 "$work/$column-$mode.log" >&2
        exit 1
    }
}

for column in "${columns[@]}"; do
    for mode in audio idle; do
        run_case "$column" "$mode"
    done
done

# The floor under the audio column: the same noise through the same bands with no editor open.
echo "running: no editor, audio" >&2
env DISPLAY=":$display_number" "$host" --bundle="$bundle" --audio --no-editor --settle="$settle" \
    --measure="$measure" >"$work/no-editor.txt" 2>"$work/no-editor.log"

describe() {
    case "$1" in
        default) echo "helper's choice" ;;
        off) echo "WEBKIT_DISABLE_COMPOSITING_MODE=1" ;;
        on) echo "VELTO_WEBVIEW_COMPOSITING=on" ;;
    esac
}

echo
echo "Processor time over ${measure} s after ${settle} s of settling, % of one core"
echo "(the X server's own share is shown apart, not in the total)"
for mode in audio idle; do
    if [[ "$mode" == audio ]]; then goal=10; title="noise playing at the audio rate"; else goal=2; title="idle"; fi
    echo
    echo "== $title (goal: at most $goal % in all)"
    for column in "${columns[@]}"; do
        awk -v column="$(describe "$column")" -v goal="$goal" '
            $1 == "cpu" && $2 == "xserver" { x += $4; next }
            $1 == "cpu" { total += $4; share[$2] += $4 }
            END {
                parts = ""
                for (name in share) parts = parts sprintf("%s %.1f, ", name, share[name])
                sub(/, $/, "", parts)
                printf "  %-34s total %6.1f %%  %s  (%s; X server %.1f)\n", column, total,
                       total <= goal ? "meets" : "MISSES", parts, x
            }' "$work/$column-$mode.txt"
    done
done

echo
awk '$1 == "cpu" && $2 == "host" { printf "(the host alone with no editor open, noise playing: %.1f %%)\n", $4 }' "$work/no-editor.txt"

echo
echo "Opening: request to drawn page, ms (goal: at most 600, the first time and every time after)"
for column in "${columns[@]}"; do
    for mode in audio idle; do
        awk -v label="$(describe "$column"), $mode" '
            $1 == "open" {
                for (i = 3; i <= NF; ++i) { split($i, kv, "="); t[kv[1]] = kv[2] }
                verdict = (t["drawn"] >= 0 && t["drawn"] <= 600) ? "meets" : "MISSES"
                printf "  %-44s #%d drawn %7.1f %s  (window %s, helper %s, web process %s, network process %s, initialize %s, first frame %s)\n",
                       label, $2, t["drawn"], verdict, t["window"], t["helper"], t["webProcess"],
                       t["networkProcess"], t["initialize"], t["firstFrame"]
                drawn[++n] = t["drawn"] + 0
            }
            END {
                if (n == 0) exit
                for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j)
                    if (drawn[j] < drawn[i]) { k = drawn[i]; drawn[i] = drawn[j]; drawn[j] = k }
                printf "  %-44s median %.1f, slowest %.1f: %s\n", label, drawn[int((n + 1) / 2)], drawn[n],
                       drawn[n] <= 600 ? "meets" : "MISSES"
            }' "$work/$column-$mode.txt"
    done
done
