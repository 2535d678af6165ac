#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour sanitizers, the
# framework instrumented too) in a build folder of their own and runs each for a set time,
# starting from its seed corpus. By hand, not in CI. Every input a run finds failing is
# copied into tests/fuzz/findings/<target>/, where the ordinary build replays it under CTest;
# commit it with the fix.
#
#   scripts/fuzz.sh [target...]   targets: state preset preferences page (default: all four)
#   VELTO_FUZZ_SECONDS     time per target (default: 600)
#   VELTO_FUZZ_BUILD_DIR   build folder (default: build-fuzz)
#   VELTO_FUZZ_PARALLEL    1 runs the targets side by side, one process each (default: 0)
#   VELTO_JOBS             parallel build jobs (default: 4)
#   VELTO_FUZZ_ARGS        further libFuzzer arguments
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/deps.sh"

build="${VELTO_FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds="${VELTO_FUZZ_SECONDS:-600}"
jobs="${VELTO_JOBS:-4}"
parallel="${VELTO_FUZZ_PARALLEL:-0}"
targets=("$@")
if ((${#targets[@]} == 0)); then
    targets=(state preset preferences page)
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTO_FUZZ=ON \
    -DVELTO_BUILD_TESTS=ON -DVELTO_BUILD_BENCHMARKS=OFF \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
cmake --build "$build" -j"$jobs" --target "${targets[@]/#/velto_fuzz_}"

# The framework initialiser a target makes lives until exit, so the leak check would report it.
export ASAN_OPTIONS="detect_leaks=0:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:${UBSAN_OPTIONS:-}"

run_target() {
    local name="$1"
    local work="$build/fuzz-runs/$name"
    local findings="$root/tests/fuzz/findings/$name"
    local dict="$root/tests/fuzz/dict/$name.dict"
    local dict_arg=()
    [[ -f $dict ]] && dict_arg=(-dict="$dict")
    rm -rf "$work/artifacts"
    mkdir -p "$work/corpus" "$work/artifacts" "$findings"

    # The growing corpus stays in the build folder; the seeds and the findings are read, not
    # written. One child process at a time (one core); the fuzzer keeps going after a failing
    # input, so one run can find several.
    (cd "$work" &&
        nice -n 10 "$build/tests/fuzz/velto_fuzz_$name" "$work/corpus" \
            "$root/tests/fuzz/corpus/$name" "$findings" \
            -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -detect_leaks=0 \
            -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
            -artifact_prefix="$work/artifacts/" -print_final_stats=1 "${dict_arg[@]}" ${VELTO_FUZZ_ARGS:-} \
            >"$work/log.txt" 2>&1) || true

    local found=0
    shopt -s nullglob
    for artifact in "$work"/artifacts/*; do
        cp "$artifact" "$findings/"
        found=$((found + 1))
    done
    local runs
    runs=$(grep -Eo '^#[0-9]+' "$work/log.txt" | tail -n 1 | tr -d '#')
    echo "$name: $runs executions, $found failing inputs (log: $work/log.txt)"
}

if [[ $parallel == 1 ]]; then
    for name in "${targets[@]}"; do
        run_target "$name" &
    done
    wait
else
    for name in "${targets[@]}"; do
        run_target "$name"
    done
fi
