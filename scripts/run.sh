#!/usr/bin/env bash
# Installs what QuorelSampler needs, builds it and starts the standalone program.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$root/build" -j "$(nproc)"

program="$(find "$root/build/src/QuorelSampler_artefacts" -type f -path '*Standalone/QuorelSampler' 2>/dev/null | head -n 1)"
if [ -n "$program" ]; then
    exec "$program" "$@"
fi
echo "Built everything; the standalone program is not part of this build."
