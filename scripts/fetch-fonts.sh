#!/usr/bin/env bash
# Fetches the three Work Sans faces the editor embeds (SIL Open Font License 1.1) from their npm
# package and writes them, with the licence, to src/ui/assets/fonts/ under the names the build
# embeds. The fonts are committed; run this only to refresh them.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
package="@expo-google-fonts/work-sans@0.4.2"
out="$root/src/ui/assets/fonts"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

(cd "$work" && npm pack --silent "$package" >/dev/null)
tar -xzf "$work"/*.tgz -C "$work"

mkdir -p "$out"
cp "$work/package/400Regular/WorkSans_400Regular.ttf" "$out/WorkSans-Regular.ttf"
cp "$work/package/700Bold/WorkSans_700Bold.ttf" "$out/WorkSans-Bold.ttf"
cp "$work/package/300Light/WorkSans_300Light.ttf" "$out/WorkSans-Light.ttf"
cp "$work/package/LICENSE_FONT" "$out/OFL.txt"
echo "Fonts written to $out"
