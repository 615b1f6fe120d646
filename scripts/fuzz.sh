#!/usr/bin/env bash
# Runs the fuzz targets (libFuzzer, with AddressSanitizer and UndefinedBehaviorSanitizer) for a
# bounded time each, one per input that comes from outside, each met as a user or host meets it
# and then played: SFZ and EXS files and preset documents opened through the library manager, host
# state blocks given to the processor, .scl/.kbm tuning files loaded by the tuning manager, MIDI
# files imported into a preset, library archives opened without installing, WAV/AIFF/FLAC sample
# files loaded by a preset, and the store's replies (catalog, purchases, sign-in, versions
# document) read by the store client from a server of the target's own on the loopback. The SFZ
# and EXS seeds are the ones the model tests write, the preset seeds the documents the tests hold
# inline, the other seeds the inputs and replies the tests feed (scripts/make-fuzz-seeds.py); the
# samples the seeds name are generated as short sines.
#   scripts/fuzz.sh [seconds per target, default 60]   explore with a random seed, QS_JOBS workers
#                                                       per target (default 4)
#   scripts/fuzz.sh ci                                  the bounded, repeatable run CI makes
#   QS_FUZZ_TARGETS="state midi" scripts/fuzz.sh ...   only those targets
# Needs clang 14, libclang-rt-14-dev and python3. Builds in build-fuzz/; a crash leaves its input there.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${QS_JOBS:-$(nproc)}"
workers="${QS_JOBS:-4}"
read -r -a kinds <<< "${QS_FUZZ_TARGETS:-sfz exs preset state tuning midi archive sample store}"

if [ "${1:-}" = "ci" ]; then
    # A fixed seed and a fixed number of runs from a fresh corpus and a fresh home: the same inputs
    # every time, so a failure in CI is one the change under test brought in, and it reproduces.
    # Each run opens a file, loads its samples and renders notes under the sanitizers (an SFZ run
    # takes about 0.1 s, an EXS run 0.05 s, a preset run 0.02 s): the counts keep the three to about
    # four minutes. The next four get about 40 seconds each; a sample-file run takes about 0.04 s
    # and a store reply 0.1 s (a request over the loopback), so those two get about a minute each.
    # The time limit is only a backstop on a slow machine.
    seconds=300
    declare -A runs=([sfz]=1000 [exs]=1500 [preset]=3000 [state]=800 [tuning]=3000 [midi]=4000 [archive]=1000 [sample]=1200 [store]=500)
else
    seconds="${1:-60}"
fi
target_of() {
    case "$1" in
        sfz) echo qs_sfzimportfuzzer ;;
        exs) echo qs_exsimportfuzzer ;;
        preset) echo qs_presetdocumentfuzzer ;;
        state) echo qs_hoststatefuzzer ;;
        tuning) echo qs_tuningfilefuzzer ;;
        midi) echo qs_midiimportfuzzer ;;
        archive) echo qs_libraryarchivefuzzer ;;
        sample) echo qs_samplefilefuzzer ;;
        store) echo qs_storereplyfuzzer ;;
        *) echo "unknown fuzz target: $1" >&2; exit 2 ;;
    esac
}

dir="$root/build-fuzz"
seeds="$dir/seeds"
samples="$dir/samples"

# The SFZ and EXS seeds come from the test program of the optimised build.
cmake -S "$root" -B "$root/build" -G Ninja -DQS_WARNINGS_AS_ERRORS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$root/build" -j "$jobs" --target qs_model_tests
rm -rf "$seeds" "$samples"
QS_FUZZ_SEED_DIR="$seeds" "$root/build/tests/qs_model_tests" --gtest_filter='ImportFuzzSeeds.*'
python3 "$root/scripts/make-fuzz-inputs.py" "$root/tests" "$seeds/preset" "$samples" "$seeds/preset.dict" \
    "$seeds/sfz" "$seeds/exs"
python3 "$root/scripts/make-fuzz-seeds.py" "$root/tests" "$seeds" "$samples"

cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQS_BUILD_FUZZERS=ON -DQS_SANITIZE=ON -DQS_BUILD_TESTS=OFF -DQS_BUILD_BENCHMARKS=OFF
targets=()
for kind in "${kinds[@]}"; do targets+=("$(target_of "$kind")"); done
cmake --build "$dir" -j "$jobs" --target "${targets[@]}"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
export QS_FUZZ_SAMPLES="$samples"

for kind in "${kinds[@]}"; do
    corpus="$dir/corpus-$kind"
    options=()
    if [ "${1:-}" = "ci" ]; then
        rm -rf "$corpus"
        options=(-seed=1 "-runs=${runs[$kind]}")
    elif [ "$workers" -gt 1 ]; then
        # Workers share the corpus; each keeps its own home (a folder per process below this one).
        options=("-jobs=$workers" "-workers=$workers")
    fi
    mkdir -p "$corpus"
    extra=()
    [ "$kind" = sfz ] && [ "${1:-}" != "ci" ] && extra=("$seeds/sfz-long")
    # Mutations that write the names the preset loader knows reach far more of it.
    case "$kind" in preset | state) options+=("-dict=$seeds/preset.dict") ;; esac
    export QS_FUZZ_HOME="$dir/home-$kind"
    rm -rf "$QS_FUZZ_HOME"
    (cd "$dir" && "./fuzz/$(target_of "$kind")" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
        -max_len=65536 -print_final_stats=1 "${options[@]}" "$corpus" "$seeds/$kind" "${extra[@]}")
done
