#!/usr/bin/env bash
# Installs what QuorelSampler needs, builds the standalone program and the demo instrument's samples,
# and starts the program: with the files named on the command line, or with the demo when none is.
#   scripts/run.sh [file ...]
# It builds in build/, configured as scripts/test.sh configures it, and only what the program needs;
# scripts/test.sh then compiles only the tests and benchmarks. QS_JOBS sets the number of build jobs
# (default: the processor count).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/build-settings.sh"

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$release_dir" -G Ninja "${common_flags[@]}" "${release_flags[@]}"
cmake --build "$release_dir" -j "$jobs" --target QuorelSampler_Standalone qs_demo_samples

program="$(find "$release_dir/src/QuorelSampler_artefacts" -type f -path '*Standalone/QuorelSampler' 2>/dev/null | head -n 1)"
if [ -z "$program" ]; then
    echo "The standalone program is not part of this build." >&2
    exit 1
fi

if [ "$#" -eq 0 ]; then
    set -- "$release_dir/demo/Quorel Demo/Quorel Demo.qspreset"
fi
exec "$program" "$@"
