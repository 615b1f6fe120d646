#!/usr/bin/env bash
# Renders a few seconds of the demo instrument with qs_render --check, which fails when the WAV
# it wrote is silent or holds a non-finite sample. The demo's samples are made here by the
# project's script, in a private folder that also serves as HOME, so no user file is touched. The
# per-block file (--block-times) must hold one line for every block the report counts.
#   check-demo-render.sh <qs_render> <repository root> [more qs_render options]
set -euo pipefail

renderer="$1"
root="$2"
shift 2

work="$(mktemp -d "${TMPDIR:-/tmp}/qs-render-check-XXXXXX")"
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/home/.config" "$work/tmp"
cp -R "$root/demo/Quorel Demo" "$work/"
python3 "$root/scripts/make-demo-samples.py" "$work/Quorel Demo"

cd "$work"
HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" TMPDIR="$work/tmp" \
    "$renderer" "$work/Quorel Demo/Quorel Demo.qspreset" --seconds 3 --tail 1 --out "$work/demo.wav" --check \
    --block-times "$work/blocks.txt" "$@" | tee "$work/report.txt"

blocks="$(sed -n 's/^blocks: //p' "$work/report.txt")"
lines="$(grep -vc '^#' "$work/blocks.txt")"
if [ -z "$blocks" ] || [ "$lines" != "$blocks" ]; then
    echo "check-demo-render: the report counts ${blocks:-no} blocks, the block file has $lines lines" >&2
    exit 1
fi
