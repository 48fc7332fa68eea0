#!/bin/sh
# make fuzz: runs every fuzz target for SECONDS (default 60) on a working copy of its seed
# corpus, with the format's dictionary, and prints the executions of each. A crash, a
# sanitizer report, a leak, a time-out or running out of memory stops the target and
# leaves the input in BUILD/fuzz/artifacts: fix it and keep it in tests/fuzz/regressions.
set -eu
build=$1
seconds=${2:-60}
here=$(dirname "$0")
status=0
for pair in FuzzTsbReadWrite:tsb-read-write FuzzAnnualize:annualize \
    FuzzEnvSubstitution:env-substitution FuzzCommandLine:command-line; do
    target=${pair%%:*}
    folder=${pair#*:}
    work="$build/fuzz/corpus/$folder"
    mkdir -p "$work" "$build/fuzz/artifacts"
    cp -n "$here/corpus/$folder/"* "$work/" 2>/dev/null || true
    log="$build/fuzz/$target.log"
    if "$build/fuzz/$target" "$work" -dict="$here/tsb.dict" -max_total_time="$seconds" \
        -timeout=10 -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 \
        -artifact_prefix="$build/fuzz/artifacts/$target-" >"$log" 2>&1; then
        result=ok
    else
        result="FAILED (see $log)"
        status=1
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    time=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -n 1)
    echo "$target: ${runs:-?} executions in ${time:-?} s, $result"
done
exit $status
