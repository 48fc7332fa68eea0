#!/bin/sh
# Draws the program's icon with ImageMagick into app/icons: PNGs of the sizes the dialog's
# window icon offers, and yearfold.ico (16 to 256 pixels) for the Windows program's resource
# section. Run by hand after a change; the results are committed.
set -eu
cd "$(dirname "$0")/.."
out=app/icons
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Monthly bars folded into one yearly bar.
convert -size 256x256 xc:none -fill '#1f5f99' -draw 'roundrectangle 8,8 247,247 40,40' \
    -fill '#9cc9ef' -draw 'rectangle 28,150 38,206' -draw 'rectangle 44,130 54,206' \
    -draw 'rectangle 60,110 70,206' -draw 'rectangle 76,96 86,206' \
    -draw 'rectangle 92,120 102,206' -draw 'rectangle 108,140 118,206' \
    -fill white -draw 'polygon 126,150 152,150 152,132 180,162 152,192 152,174 126,174' \
    -fill '#ffd34d' -draw 'roundrectangle 188,60 228,206 6,6' \
    -fill white -draw 'rectangle 28,212 228,220' -depth 8 "PNG32:$work/256.png"
sizes="16 24 32 48 64 128"
for size in $sizes; do
    convert "$work/256.png" -filter Lanczos -resize "${size}x$size" -depth 8 "PNG32:$work/$size.png"
done
for size in 16 32 48 256; do
    cp "$work/$size.png" "$out/yearfold-$size.png"
done
# shellcheck disable=SC2046
convert $(for size in $sizes 256; do printf '%s ' "$work/$size.png"; done) -depth 8 "$out/yearfold.ico"
