#!/bin/sh
# Converts the bundled monthly example into BUILD/demo and shows the result and the log.
set -eu
build=${1:-build}
out="$build/demo"
mkdir -p "$out"
echo "\$ $build/bin/yearfold -i examples/basin-monthly.tsb -c examples/basin-methods.txt -o $out/basin-annual.tsb"
status=0
"$build/bin/yearfold" -i examples/basin-monthly.tsb -c examples/basin-methods.txt \
    -o "$out/basin-annual.tsb" || status=$?
echo "exit code: $status"
echo
echo "==== $out/basin-annual.tsb ===="
cat "$out/basin-annual.tsb"
echo
echo "==== $out/basin-annual.log ===="
cat "$out/basin-annual.log"
exit "$status"
