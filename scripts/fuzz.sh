#!/usr/bin/env bash
# Runs the importer fuzz targets (libFuzzer, with AddressSanitizer and UndefinedBehaviorSanitizer)
# for a bounded time each, starting from the seed corpus that the model tests write.
#   scripts/fuzz.sh [seconds per target, default 60]   explore with a random seed
#   scripts/fuzz.sh ci                                  the bounded, repeatable run CI makes
# Needs clang 14 and libclang-rt-14-dev. Builds in build-fuzz/; a crash leaves its input there.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${QS_JOBS:-$(nproc)}"

if [ "${1:-}" = "ci" ]; then
    # A fixed seed and a fixed number of runs from a fresh corpus: the same inputs every time, so
    # a failure in CI is one the change under test brought in, and it reproduces.
    seconds=120
    limits=(-seed=1 -runs=30000)
else
    seconds="${1:-60}"
    limits=()
fi
dir="$root/build-fuzz"
seeds="$dir/seeds"

# The seeds come from the test program of the optimised build.
cmake -S "$root" -B "$root/build" -G Ninja -DQS_WARNINGS_AS_ERRORS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$root/build" -j "$jobs" --target qs_model_tests
rm -rf "$seeds"
QS_FUZZ_SEED_DIR="$seeds" "$root/build/tests/qs_model_tests" --gtest_filter='ImportFuzzSeeds.*'

cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQS_BUILD_FUZZERS=ON -DQS_SANITIZE=ON -DQS_BUILD_TESTS=OFF -DQS_BUILD_BENCHMARKS=OFF
cmake --build "$dir" -j "$jobs" --target qs_sfzimportfuzzer qs_exsimportfuzzer

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

for kind in sfz exs; do
    corpus="$dir/corpus-$kind"
    [ "${1:-}" = "ci" ] && rm -rf "$corpus"
    mkdir -p "$corpus"
    (cd "$dir" && "./fuzz/qs_${kind}importfuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -max_len=65536 \
        -print_final_stats=1 "${limits[@]}" "$corpus" "$seeds/$kind")
done
