#!/usr/bin/env bash
# Builds QuorelSampler with its tests, benchmarks and offline renderer, and runs every test.
#   scripts/test.sh            optimised build in build/
#   scripts/test.sh sanitize   AddressSanitizer + UndefinedBehaviorSanitizer build in build-sanitize/
# Tests that open windows run under a virtual X server when no display is available.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
mode="${1:-release}"
jobs="$(nproc)"

case "$mode" in
    release)
        dir="$root/build"
        flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
        ;;
    sanitize)
        dir="$root/build-sanitize"
        flags=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DCMAKE_C_FLAGS_DEBUG="-O1 -g" -DQS_SANITIZE=ON)
        export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
        export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
        export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
        ;;
    *)
        echo "usage: $0 [release|sanitize]" >&2
        exit 2
        ;;
esac

cmake -S "$root" -B "$dir" -G Ninja -DQS_WARNINGS_AS_ERRORS=ON -DQS_BUILD_TESTS=ON -DQS_BUILD_BENCHMARKS=ON "${flags[@]}"
cmake --build "$dir" -j "$jobs"

run_ctest=(ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600)

if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null 2>&1; then
    xvfb-run -a -s "-screen 0 1600x1200x24" "${run_ctest[@]}"
else
    "${run_ctest[@]}"
fi
