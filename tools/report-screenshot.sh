#!/bin/sh
# Takes the README's picture of a study report, docs/study-report.png: a made-up study of four
# scenarios (30 traces of 36 years of a lake, monthly) run through the built
# build/bin/yearfold-study --report, and shown by headless Chromium (tools/install-deps.sh
# installs it).
set -eu
cd "$(dirname "$0")/.."
work="${TMPDIR:-/tmp}/yearfold-report-example"
rm -rf "$work" && mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

# Scenario s: the lake falls by s feet a decade more than the first, each trace wanders
# around that by its own wet and dry spells; the release follows the elevation.
scenario() {
    mkdir -p "$work/$1"
    awk -v s="$2" 'BEGIN {
        runs = 30; years = 36; first = 2025; steps = 12 * years
        split("31 28 31 30 31 30 31 31 30 31 30 31", days, " ")
        printf "name:%s\nnumber_of_runs:%d\nEND_PACKAGE_PREAMBLE\n", "lake study", runs
        for (r = 1; r <= runs; r++) {
            printf "trace:%d\nstart:%d-12-31 24:00\nend:%d-12-31 24:00\n", r, first - 1, first + years - 1
            printf "time_step_unit:month\nunit_quantity:1\ntime_steps:%d\nEND_RUN_PREAMBLE\n", steps
            for (i = 0; i < steps; i++) {
                y = first + int(i / 12); m = i % 12 + 1; d = days[m]
                if (m == 2 && y % 4 == 0) d = 29
                printf "%d-%d-%d 24:00\n", y, m, d
            }
            srand(1000 * s + r)
            wander = 0
            for (i = 0; i < steps; i++) {
                wander = 0.97 * wander + 1.6 * (rand() - 0.5)
                elevation[i] = 1095 - (0.35 + 0.1 * s) * i / 12 + 9 * wander + 2 * sin(6.2832 * i / 12)
            }
            printf "object_type: Reservoir\nobject_name: Lake\nslot_name: Pool Elevation\n"
            printf "END_SLOT_PREAMBLE\nunits: ft\nscale: 1\n"
            for (i = 0; i < steps; i++) printf "%.2f\n", elevation[i]
            printf "END_COLUMN\nEND_SLOT\n"
            printf "object_type: Reservoir\nobject_name: Lake\nslot_name: Outflow\n"
            printf "END_SLOT_PREAMBLE\nunits: acre-ft\nscale: 1\n"
            for (i = 0; i < steps; i++) printf "%.0f\n", 600000 + 9000 * (elevation[i] - 1060)
            printf "END_COLUMN\nEND_SLOT\nEND_RUN\n"
        }
    }' >"$work/$1/lake.tsb"
}
scenario base 0
scenario dry 1
scenario hot-dry 2
scenario stress 3
cat >"$work/aggregation.csv" <<'TABLE'
variable,file,slot,period,summary,eval,t_s
Min Elevation,lake.tsb,Lake.Pool Elevation,cy,min,,
Below 1075 at the end of the year,lake.tsb,Lake.Pool Elevation,eocy,,<,1075
Water-year release (kaf),lake.tsb,Lake.Outflow,wy,sum,,.001
TABLE
build/bin/yearfold-study -a "$work/aggregation.csv" -d "$work" -o "$work/study.csv" \
    --report "$work/study.html" Baseline=base "Dry 2050=dry" "Hot and dry=hot-dry" Stress=stress
sandbox=
[ "$(id -u)" -eq 0 ] && sandbox=--no-sandbox
chromium --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --hide-scrollbars $sandbox \
    --user-data-dir="$work/profile" --window-size=1100,1900 \
    --screenshot="$PWD/docs/study-report.png" "file://$work/study.html" 2>/dev/null
echo "docs/study-report.png"
