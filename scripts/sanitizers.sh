#!/usr/bin/env bash
# Builds everything under AddressSanitizer and UndefinedBehaviorSanitizer (the framework too,
# since it is compiled from source into velto_juce) and runs every C++ test, the window tests
# last. Not part of CI or test.sh: a full instrumented build takes a quarter of an hour; run it
# by hand. While others edit the tree, run it from a clean clone (git clone <repo> /tmp/x &&
# /tmp/x/scripts/sanitizers.sh): a file saved during the build can leave a stale object behind.
#
# Reports go to files, one per process, so that a report from a test that still passed (an
# undefined-behaviour report does not stop the program) is seen too; the script fails when
# any report was written or any test failed. The test allocator's -Wl,--wrap of malloc needs
# nothing special: the wrapped calls reach the sanitizer's malloc through __real_malloc.
#   VELTO_ASAN_BUILD_DIR  build folder (default: build-asan)
#   VELTO_JOBS            parallel jobs (default: 4)
#   ASAN_OPTIONS, UBSAN_OPTIONS  appended to the options below (a suppressions= goes here)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/deps.sh"

build="${VELTO_ASAN_BUILD_DIR:-$root/build-asan}"
jobs="${VELTO_JOBS:-4}"
flags="-fsanitize=address,undefined -fno-omit-frame-pointer"
link="-fsanitize=address,undefined"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTO_BUILD_TESTS=ON -DVELTO_BUILD_BENCHMARKS=OFF \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$link" \
    -DCMAKE_SHARED_LINKER_FLAGS="$link" -DCMAKE_MODULE_LINKER_FLAGS="$link"
cmake --build "$build" -j"$jobs"

reports="$build/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"

# The plug-in module is loaded by test programs that are instrumented themselves, so it needs
# no preloaded runtime; the web-view helper is instrumented too, and leaves through _exit, so
# it is checked for memory errors but not for leaks.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:log_path=$reports/report${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=0:log_path=$reports/report${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

# The Ardour session check is left out: the sanitized module can only load into Debian's Ardour
# (not built with the sanitizers) with the ASan runtime preloaded, and with it preloaded Ardour
# 7.3 cannot run at all: its Lua tool deadlocks in its own start-up (ARDOUR::init, in glibc's
# bindtextdomain, whose locale lock it finds with a corrupted reader count) before any plug-in
# is loaded, even for a one-line script, and its VST3 scanner deadlocks on its way out (glibc's
# setlocale lock, from p11-kit's exit handler). The UBSan runtime alone does not stop it, but
# the module needs ASan's. The check runs, unsanitized, in test.sh.
status=0
ctest --test-dir "$build" -LE window -E '^velto_ardour_session$' --output-on-failure -j"$jobs" --timeout 900 || status=1
ctest --test-dir "$build" -L window --output-on-failure --timeout 300 --repeat until-pass:2 || status=1

shopt -s nullglob
found=("$reports"/report.*)

if ((${#found[@]} > 0)); then
    echo "Sanitizer reports (${#found[@]}) in $reports:"
    for report in "${found[@]}"; do
        echo "== $report"
        grep -m1 -E "ERROR:|runtime error:" "$report" || head -n 3 "$report"
    done
    status=1
else
    echo "No sanitizer reports."
fi

exit "$status"
