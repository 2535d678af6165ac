#!/usr/bin/env bash
# Builds the engine tests under ThreadSanitizer and runs the spectrum analyser's tests: the
# audio thread's pushes, the analyser thread and the editor's reads and writes. Not part of
# test.sh (it rebuilds the framework with instrumentation); run it by hand or in its own job.
#   VELTO_TSAN_BUILD_DIR  build folder (default: build-tsan)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/deps.sh"

build="${VELTO_TSAN_BUILD_DIR:-$root/build-tsan}"
jobs="${VELTO_JOBS:-4}"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTO_BUILD_TESTS=ON -DVELTO_BUILD_BENCHMARKS=OFF \
    -DCMAKE_CXX_FLAGS="-fsanitize=thread" -DCMAKE_C_FLAGS="-fsanitize=thread" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=thread"
cmake --build "$build" -j"$jobs" --target velto_engine_tests

TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
    "$build/tests/velto_engine_tests" --gtest_filter='*SpectrumAnalyser*:*SharedFft*'
