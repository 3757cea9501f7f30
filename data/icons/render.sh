#!/bin/sh
# render.sh SVG OUTDIR SIZE...: renders the icon into an icon-theme tree,
# OUTDIR/SIZExSIZE/apps/NAME.png for each size, NAME the SVG's own name.
set -eu
svg=$1 out=$2
name=$(basename "$svg" .svg)
shift 2
rm -rf "$out"
for size in "$@"; do
  mkdir -p "$out/${size}x${size}/apps"
  rsvg-convert --width "$size" --height "$size" --output "$out/${size}x${size}/apps/$name.png" "$svg"
done
