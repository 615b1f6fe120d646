#!/usr/bin/env bash
# Builds QuorelSampler with its tests, benchmarks and offline renderer, and runs every test.
#   scripts/test.sh            optimised build in build/
#   scripts/test.sh sanitize   AddressSanitizer + UndefinedBehaviorSanitizer build in build-sanitize/
#   scripts/test.sh thread     ThreadSanitizer build (clang 14) in build-thread/, running the tests of
#                              the code that threads share: engine, library, processor, store, host and
#                              the UI (whose pages drive the store client's and the library's threads)
#   scripts/test.sh MODE ARGS  passes ARGS on to ctest, e.g. --repeat until-fail:3
# QS_JOBS sets the number of build and test jobs (default: the processor count).
# Tests that open windows run under a virtual X server when no display is available.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
mode="${1:-release}"
shift || true
source "$root/scripts/build-settings.sh"
# The targets the mode builds (all by default), and its ctest arguments before the caller's;
# a mode may name tests that run after those, one at a time.
targets=()
selection=()
serial_selection=()

case "$mode" in
    release)
        dir="$release_dir"
        flags=("${release_flags[@]}")
        ;;
    sanitize)
        dir="$root/build-sanitize"
        # Line tables (-g1) are all the reports need; the benchmarks are not run here. Both keep the
        # build, whose test programs each link the whole instrumented library, to the disk it needs.
        flags=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DQS_SANITIZE=ON
            -DQS_BUILD_BENCHMARKS=OFF)
        export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
        export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
        export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
        ;;
    thread)
        dir="$root/build-thread"
        # Release optimisation keeps the instrumented tests fast; -g gives the reports their lines.
        # The GCC builds hold the code to its warnings; clang's set differs, so here they stay warnings.
        flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
            -DQS_SANITIZE_THREAD=ON -DQS_BUILD_BENCHMARKS=OFF -DQS_WARNINGS_AS_ERRORS=OFF)
        # Any report fails the test that caused it: halt_on_error stops the process with exitcode.
        export TSAN_OPTIONS="halt_on_error=1:exitcode=66:second_deadlock_stack=1:suppressions=$root/scripts/tsan.supp"
        targets=(--target qs_engine_tests qs_library_tests qs_processor_tests qs_store_tests qs_host_tests qs_ui_tests)
        selection=(-L '^(qs_engine_tests|qs_library_tests|qs_processor_tests|qs_store_tests|qs_host_tests)$')
        # The UI tests follow one at a time: the tests of one run share one X server, where each
        # window that opens takes the focus from the others, and JUCE closes a pop-up menu whose
        # program lost the focus. The instrumented tests run long enough to meet that.
        serial_selection=(-L '^qs_ui_tests$')
        ;;
    *)
        echo "usage: $0 [release|sanitize|thread]" >&2
        exit 2
        ;;
esac

cmake -S "$root" -B "$dir" -G Ninja "${common_flags[@]}" "${flags[@]}"
cmake --build "$dir" -j "$jobs" "${targets[@]}"

# A selection that matches nothing (a renamed label) is an error, not a pass.
run_ctest() {
    if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null 2>&1; then
        xvfb-run -a -s "-screen 0 1600x1200x24" ctest "$@"
    else
        ctest "$@"
    fi
}

common_ctest=(--test-dir "$dir" --output-on-failure --no-tests=error --timeout 600)
run_ctest "${common_ctest[@]}" -j "$jobs" "${selection[@]}" "$@"

if [ "${#serial_selection[@]}" -gt 0 ]; then
    run_ctest "${common_ctest[@]}" -j 1 "${serial_selection[@]}" "$@"
fi
