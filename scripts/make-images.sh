#!/usr/bin/env bash
# Rebuilds the editor's images with the project's own generator (scripts/make-images/) and writes
# them to src/ui/assets/images/, and the demo instrument's artwork to demo/Quorel Demo/Images/.
# The images are committed; run this after changing the generator.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="${1:-$root/build}"

if [ ! -f "$dir/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$dir" -G Ninja
fi
cmake --build "$dir" --target qs_make_images
"$dir/scripts/make-images/qs_make_images" "$root/src/ui/assets/images" "$root/demo/Quorel Demo"
echo "Images written to $root/src/ui/assets/images and $root/demo/Quorel Demo/Images"
