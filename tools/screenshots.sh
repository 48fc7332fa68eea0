#!/bin/sh
# Takes the README's screenshots of the real program under a virtual X server:
# docs/dialog.png (the dialog, filled in, tables ticked) and docs/diagnostics.png (after a run).
# Needs: xvfb, xdotool, imagemagick (import), and a built build/bin/yearfold.
set -eu
cd "$(dirname "$0")/.."
work="${TMPDIR:-/tmp}/yearfold-example"
rm -rf "$work" && mkdir -p "$work"
cp examples/basin-monthly.tsb examples/basin-methods.txt "$work/"
Xvfb :96 -screen 0 1280x900x24 >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT
export DISPLAY=:96
sleep 1
(cd "$work" && QT_QPA_PLATFORM=xcb "$OLDPWD/build/bin/yearfold") &
sleep 2
dialog=$(xdotool search --name 'Yearfold \(v\.1\.0\)' | head -n 1)
xdotool windowactivate --sync "$dialog" 2>/dev/null || true
xdotool windowfocus --sync "$dialog"
# Focus starts in the source field; Tab passes each field's Select... button.
xdotool type --delay 5 "$work/basin-monthly.tsb"
xdotool key Tab Tab
xdotool type --delay 5 "$work/basin-methods.txt"
xdotool key Tab Tab
xdotool type --delay 5 "$work/basin-annual.tsb"
# Past the result picker and the month list, the tables box, ticked.
xdotool key Tab Tab Tab space
sleep 0.5
import -window "$dialog" docs/dialog.png
# Create TSB File.
xdotool key Tab space
sleep 1
xdotool key Return
sleep 0.5
xdotool key Tab space
sleep 1
viewer=$(xdotool search --onlyvisible --name '' 2>/dev/null | while read -r id; do
    [ "$id" != "$dialog" ] && xdotool getwindowgeometry "$id" | grep -q '600x300' && echo "$id"
done | head -n 1)
import -window "${viewer:-root}" docs/diagnostics.png
xdotool key --window "$dialog" Escape 2>/dev/null || true
