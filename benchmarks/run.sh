#!/bin/bash
# make bench: a Release build, the inputs (generated once, cached under build/bench-data),
# and one table of medians of 5 runs after one warm-up, all in one sitting.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-release
data=build/bench-data
runs=${BENCH_RUNS:-5}
inputs=${BENCH_INPUTS:-"daily-small monthly daily"}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DYEARFOLD_BUILD_TESTS=OFF \
    -DYEARFOLD_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" >/dev/null
bin="$build/benchmarks"
mkdir -p "$data"

shape() {
    case "$1" in
        daily) echo "daily 40 240 1980 40" ;;
        daily-small) echo "daily 4 240 1980 40" ;;
        monthly) echo "monthly 100 360 1960 60" ;;
    esac
}

for input in $inputs; do
    [ -s "$data/$input.tsb" ] || "$bin/yearfold_generate" $(shape "$input") \
        "$data/$input.tsb" "$data/$input-methods.txt"
done

# Prints "median_seconds median_peak_kib" of runs of the command (after one warm-up).
measure() {
    "$bin/yearfold_measure" "$@" >/dev/null 2>/dev/null || true
    local times=() rss=()
    for _ in $(seq "$runs"); do
        read -r t m code < <("$bin/yearfold_measure" "$@" 2>&1 >/dev/null | tail -n 1)
        [ "$code" = 0 ] || { echo "failed: $*" >&2; exit 1; }
        times+=("$t"); rss+=("$m")
    done
    local mid=$(( (runs + 1) / 2 ))
    echo "$(printf '%s\n' "${times[@]}" | sort -g | sed -n "${mid}p")" \
         "$(printf '%s\n' "${rss[@]}" | sort -g | sed -n "${mid}p")"
}

cores=$(nproc)
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
echo "Machine: $cores cores, ${cpu:-unknown CPU}; medians of $runs runs after one warm-up."
echo
printf '| input | size MB | command | seconds | MB/s | x wc -l | x parse limit | peak MB | x input |\n'
printf '|---|---|---|---|---|---|---|---|---|\n'
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for input in $inputs; do
    file="$data/$input.tsb"
    bytes=$(stat -c %s "$file")
    mb=$(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1e6 }')
    read -r wc_s wc_m < <(measure wc -l "$file")
    read -r lim_s lim_m < <(measure "$bin/yearfold_parse_limit" "$file")
    read -r one_s one_m < <(measure env YEARFOLD_THREADS=1 "$build/bin/yearfold" -i "$file" \
        -c "$data/$input-methods.txt" -o "$out/$input-annual.tsb")
    read -r all_s all_m < <(measure "$build/bin/yearfold" -i "$file" \
        -c "$data/$input-methods.txt" -o "$out/$input-annual.tsb")
    cmp -s <(env YEARFOLD_THREADS=1 "$build/bin/yearfold" -i "$file" -c "$data/$input-methods.txt" \
        -o "$out/one.tsb" >/dev/null; cat "$out/one.tsb") "$out/$input-annual.tsb" \
        || echo "warning: results of one thread and all cores differ on $input" >&2
    row() {
        awk -v name="$1" -v s="$2" -v m="$3" -v bytes="$bytes" -v mb="$mb" -v wc="$wc_s" \
            -v lim="$lim_s" -v input="$input" 'BEGIN {
            printf "| %s | %s | %s | %.3f | %.0f | %.3f | %.2f | %.0f | %.2f |\n",
                input, mb, name, s, bytes / 1e6 / s, wc / s, lim / s, m / 1024, m * 1024 / bytes }'
    }
    row "wc -l" "$wc_s" "$wc_m"
    row "parse limit (memchr + from_chars, 1 core)" "$lim_s" "$lim_m"
    row "yearfold, YEARFOLD_THREADS=1" "$one_s" "$one_m"
    row "yearfold, all $cores cores" "$all_s" "$all_m"
    if [ "$input" = daily ] && [ "$cores" -gt 2 ] && command -v taskset >/dev/null; then
        # What a 2-core machine would see: two of these cores and two threads.
        read -r two_s _ < <(measure taskset -c 0,1 env YEARFOLD_THREADS=2 "$build/bin/yearfold" \
            -i "$file" -c "$data/$input-methods.txt" -o "$out/$input-annual.tsb")
        read -r one1_s _ < <(measure taskset -c 0 env YEARFOLD_THREADS=1 "$build/bin/yearfold" \
            -i "$file" -c "$data/$input-methods.txt" -o "$out/$input-annual.tsb")
        two_line=$(awk -v t="$two_s" -v o="$one1_s" 'BEGIN {
            printf "On 2 of the cores (taskset, YEARFOLD_THREADS=2), daily: %.3f s, %.2f x the one-thread run on one core (%.3f s).", t, o / t, o }')
    fi
done
[ -z "${two_line:-}" ] || { echo; echo "$two_line"; }

# The fixed part of a conversion (process start, threads, windows, the result's commit), on
# a file of a few hundred bytes: what sets a small input's MB/s apart from a large one's.
read -r tiny_s _ < <(measure "$build/bin/yearfold" -i tests/data/monthly-small.tsb \
    -c tests/data/monthly-small-methods.txt -o "$out/tiny-annual.tsb")
read -r tiny1_s _ < <(measure env YEARFOLD_THREADS=1 "$build/bin/yearfold" \
    -i tests/data/monthly-small.tsb -c tests/data/monthly-small-methods.txt \
    -o "$out/tiny-annual.tsb")
echo
awk -v a="$tiny_s" -v o="$tiny1_s" -v c="$cores" 'BEGIN {
    printf "Fixed cost, a 744-byte file: %.1f ms with all %d cores, %.1f ms with one thread.\n",
        a * 1000, c, o * 1000 }'
