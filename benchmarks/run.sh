#!/bin/bash
# make bench: a Release build, the inputs (generated once, cached under build/bench-data),
# and one table: every command once per round, after one warm-up round, and the median of
# 5 rounds (BENCH_RUNS), all in one sitting.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-release
data=build/bench-data
runs=${BENCH_RUNS:-5}
inputs=${BENCH_INPUTS-"daily-small monthly daily"} # empty: none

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
# Many slots, one rule each: finding a slot's rule must cost about the same for any number
# of rules (200,000 slots of one year, one run).
rules=${BENCH_RULES:-1}
if [ "$rules" = 1 ]; then
    [ -s "$data/slots.tsb" ] || "$bin/yearfold_generate" monthly 1 200000 2019 1 \
        "$data/slots.tsb" "$data/slots-methods.txt"
    printf '*.*: Sum\n' >"$data/slots-wildcard.txt"
fi

cores=$(nproc)
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
out=$(mktemp -d)
# A RAM file system, when there is one with room, shows the tables' cost without the disk's.
ram=
if [ -d /dev/shm ] && [ "$(df -Pk /dev/shm | awk 'NR == 2 { print $4 }')" -gt 2000000 ]; then
    ram=$(mktemp -d /dev/shm/yearfold-bench.XXXXXX)
fi
trap 'rm -rf "$out" ${ram:+"$ram"}' EXIT
tiny=tests/data/monthly-small.tsb
tiny_methods=tests/data/monthly-small-methods.txt

# The commands of the table, as "input|name" keys in order, each with its command line.
keys=()
declare -A command before
add() { keys+=("$1|$2"); command["$1|$2"]="$3"; }
# A command run before a row's own, outside its time.
prepare() { before["$1|$2"]="$3"; }
for input in $inputs; do
    file="$data/$input.tsb"
    ctl="$data/$input-methods.txt"
    add "$input" wc "wc -l $file"
    add "$input" limit "$bin/yearfold_parse_limit $file"
    add "$input" one "env YEARFOLD_THREADS=1 $build/bin/yearfold -i $file -c $ctl -o $out/$input-annual.tsb"
    add "$input" all "$build/bin/yearfold -i $file -c $ctl -o $out/$input-annual.tsb"
    if [ "$input" = daily ] && [ "$cores" -gt 2 ] && command -v taskset >/dev/null; then
        # What a 2-core machine would see: two of these cores and two threads, against one
        # thread on one of them.
        add "$input" two "taskset -c 0,1 env YEARFOLD_THREADS=2 $build/bin/yearfold -i $file -c $ctl -o $out/$input-annual.tsb"
        add "$input" one-core "taskset -c 0 env YEARFOLD_THREADS=1 $build/bin/yearfold -i $file -c $ctl -o $out/$input-annual.tsb"
    fi
    if [ "$input" = daily ] || [ "$input" = monthly ]; then
        # The same conversion with both CSV tables, all cores, replacing the files of the
        # round before, as the plain row does.
        tables="-t $out/$input.csv -s $out/$input.stats.csv"
        add "$input" tables "$build/bin/yearfold -i $file -c $ctl -o $out/$input-tables.tsb $tables"
        # Both into new files (the round before's are removed first, outside the time).
        mkdir -p "$out/new"
        add "$input" all-new "$build/bin/yearfold -i $file -c $ctl -o $out/new/$input.tsb"
        prepare "$input" all-new "rm -f $out/new/$input.tsb"
        add "$input" tables-new "$build/bin/yearfold -i $file -c $ctl -o $out/new/$input-t.tsb -t $out/new/$input.csv -s $out/new/$input.stats.csv"
        prepare "$input" tables-new "rm -f $out/new/$input-t.tsb $out/new/$input.csv $out/new/$input.stats.csv"
        # The file system alone: the same bytes written and put in place, nothing computed.
        mkdir -p "$out/floor-$input-all" "$out/floor-$input-tables"
        add "$input" floor-all "$bin/yearfold_write_floor $out/floor-$input-all $out/$input-annual.tsb"
        add "$input" floor-tables "$bin/yearfold_write_floor $out/floor-$input-tables $out/$input-tables.tsb $out/$input.csv $out/$input.stats.csv"
        if [ -n "$ram" ]; then
            add "$input" all-ram "$build/bin/yearfold -i $file -c $ctl -o $ram/$input.tsb"
            add "$input" tables-ram "$build/bin/yearfold -i $file -c $ctl -o $ram/$input-t.tsb -t $ram/$input.csv -s $ram/$input.stats.csv"
        fi
    fi
    if [ "$input" = daily ]; then
        # Under 400 MB of address space (ulimit -v 400000), with all cores.
        printf 'ulimit -v 400000\nexec "$@"\n' >"$out/limited.sh"
        add "$input" limited "bash $out/limited.sh $build/bin/yearfold -i $file -c $ctl -o $out/$input-limited.tsb"
    fi
done
if [ "$rules" = 1 ]; then
    add slots rules "$build/bin/yearfold -i $data/slots.tsb -c $data/slots-methods.txt -o $out/slots-annual.tsb"
    add slots wildcard "$build/bin/yearfold -i $data/slots.tsb -c $data/slots-wildcard.txt -o $out/slots-annual.tsb"
fi
# The fixed part of a conversion (process start, threads, the result's commit), on a file of
# a few hundred bytes: what sets a small input's MB/s apart from a large one's.
add tiny all "$build/bin/yearfold -i $tiny -c $tiny_methods -o $out/tiny-annual.tsb"
add tiny one "env YEARFOLD_THREADS=1 $build/bin/yearfold -i $tiny -c $tiny_methods -o $out/tiny-annual.tsb"

# One warm-up round, then the rounds: every command once per round, so a machine whose
# speed drifts during the sitting slows all rows alike and the ratios between rows (and
# between inputs) hold.
declare -A times rss shape_times shape_rss
# A round's keys, with one thread and all cores swapped in every other round: whichever runs
# first after a heavier command pays for what that one left behind (its log's pages still
# being written back, freed memory), so neither always does.
round_order() {
    local round=$1 key
    shift
    for key in "$@"; do
        if [ $((round % 2)) = 1 ]; then
            case $key in
                *\|one | *\|ram-one) key=${key%one}all ;;
                *\|all | *\|ram-all) key=${key%all}one ;;
            esac
        fi
        printf '%s\n' "$key"
    done
}
# Before each timed command, outside its time: what the commands before left to write (a log
# is never synced) goes to the disk now, not during the next command.
settle() { sync; }
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for round in $(seq 0 "$runs"); do
    for key in $(round_order "$round" "${keys[@]}"); do
        [ -z "${before[$key]:-}" ] || ${before[$key]}
        settle
        read -r t m code < <($bin/yearfold_measure ${command[$key]} 2>&1 >/dev/null | tail -n 1)
        [ "$code" = 0 ] || { echo "failed: ${command[$key]}" >&2; exit 1; }
        [ "$round" = 0 ] && continue
        times[$key]+="$t "
        rss[$key]+="$m "
    done
done
median() { printf '%s\n' $1 | sort -g | sed -n "$(( (runs + 1) / 2 ))p"; }

echo "Machine: $cores cores, ${cpu:-unknown CPU}; medians of $runs interleaved runs after one warm-up round."
echo
printf '| input | size MB | command | seconds | MB/s | x wc -l | x parse limit | peak MB | x input |\n'
printf '|---|---|---|---|---|---|---|---|---|\n'
for input in $inputs; do
    file="$data/$input.tsb"
    bytes=$(stat -c %s "$file")
    mb=$(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1e6 }')
    wc_s=$(median "${times[$input|wc]}")
    lim_s=$(median "${times[$input|limit]}")
    row() {
        local s m
        s=$(median "${times[$input|$2]}")
        m=$(median "${rss[$input|$2]}")
        awk -v name="$1" -v s="$s" -v m="$m" -v bytes="$bytes" -v mb="$mb" -v wc="$wc_s" \
            -v lim="$lim_s" -v input="$input" 'BEGIN {
            printf "| %s | %s | %s | %.3f | %.0f | %.3f | %.2f | %.0f | %.2f |\n",
                input, mb, name, s, bytes / 1e6 / s, wc / s, lim / s, m / 1024, m * 1024 / bytes }'
    }
    row "wc -l" wc
    row "parse limit (memchr + from_chars, 1 core)" limit
    row "yearfold, YEARFOLD_THREADS=1" one
    row "yearfold, all $cores cores" all
    cmp -s <(env YEARFOLD_THREADS=1 "$build/bin/yearfold" -i "$file" -c "$data/$input-methods.txt" \
        -o "$out/one.tsb" >/dev/null; cat "$out/one.tsb") "$out/$input-annual.tsb" \
        || echo "warning: results of one thread and all cores differ on $input" >&2
done
echo
if [ -n "${times[daily|two]:-}" ]; then
    awk -v t="$(median "${times[daily|two]}")" -v o="$(median "${times[daily|one-core]}")" 'BEGIN {
        printf "On 2 of the cores (taskset, YEARFOLD_THREADS=2), daily: %.3f s, %.2f x one thread on one of them (%.3f s).\n", t, o / t, o }'
fi
for input in monthly daily; do
    [ -n "${times[$input|tables]:-}" ] || continue
    awk -v input="$input" -v t="$(median "${times[$input|tables]}")" -v a="$(median "${times[$input|all]}")" \
        -v m="$(median "${rss[$input|tables]}")" -v ma="$(median "${rss[$input|all]}")" \
        -v csv="$(stat -c %s "$out/$input.csv")" 'BEGIN {
        printf "With -t and -s (all cores), %s: %.3f s against %.3f s without, %.2f x; peak %.0f MB against %.0f MB; values table %.1f MB.\n",
            input, t, a, t / a, m / 1024, ma / 1024, csv / 1e6 }'
    awk -v t="$(median "${times[$input|tables-new]}")" -v a="$(median "${times[$input|all-new]}")" 'BEGIN {
        printf "  Into new files: %.3f s against %.3f s, %.2f x.\n", t, a, t / a }'
    if [ -n "${times[$input|tables-ram]:-}" ]; then
        awk -v t="$(median "${times[$input|tables-ram]}")" -v a="$(median "${times[$input|all-ram]}")" 'BEGIN {
            printf "  On a RAM file system (/dev/shm), replacing: %.3f s against %.3f s, %.2f x.\n", t, a, t / a }'
    fi
    awk -v f="$(median "${times[$input|floor-tables]}")" -v fa="$(median "${times[$input|floor-all]}")" \
        -v t="$(median "${times[$input|tables]}")" -v a="$(median "${times[$input|all]}")" 'BEGIN {
        printf "  The file system alone, writing the same bytes and putting them in place: %.3f s for the result, %.3f s with the tables: %.3f s of the tables'"'"' %.3f s.\n",
            fa, f, f - fa, t - a }'
done
if [ -n "${times[slots|rules]:-}" ]; then
    awk -v r="$(median "${times[slots|rules]}")" -v w="$(median "${times[slots|wildcard]}")" 'BEGIN {
        printf "200,000 slots with one rule each: %.3f s against %.3f s with *.*: Sum, %.2f x.\n", r, w, r / w }'
fi
if [ -n "${times[daily|limited]:-}" ]; then
    cmp -s "$out/daily-limited.tsb" "$out/daily-annual.tsb" \
        || echo "warning: the result under the address-space limit differs" >&2
    awk -v t="$(median "${times[daily|limited]}")" -v m="$(median "${rss[daily|limited]}")" 'BEGIN {
        printf "Under ulimit -v 400000 (400 MB of address space), daily with all cores: %.3f s, peak %.0f MB.\n", t, m / 1024 }'
fi
awk -v a="$(median "${times[tiny|all]}")" -v o="$(median "${times[tiny|one]}")" -v c="$cores" 'BEGIN {
    printf "Fixed cost, a 744-byte file: %.1f ms with all %d cores, %.1f ms with one thread.\n",
        a * 1000, c, o * 1000 }'

# Shapes that stress the bookkeeping rather than the parsing: one run of 2,000,000
# twelve-month slots, 300,000 runs of one slot, and the 1 GB monthly shape of 530 runs x 360
# slots x 60 years, whose result is written as the conversion goes. Each with wc -l, the
# parse limit, one thread and all cores, in interleaved rounds (BENCH_SHAPE_RUNS, 5, after
# a warm-up round); then the same conversions on a RAM file system and the disk's cost of
# the result alone, which show what of a shape's time is the disk's.
declare -A shape_bytes
if [ "${BENCH_SHAPES:-1}" = 1 ]; then
    shape_runs=${BENCH_SHAPE_RUNS:-5}
    shapes=("manyslots|monthly 1 2000000 2019 1" "manyruns|monthly 300000 1 2019 1"
        "monthly-1g|monthly 530 360 1960 60")
    shape_keys=()
    for entry in "${shapes[@]}"; do
        name=${entry%%|*}
        [ -s "$data/$name.tsb" ] || "$bin/yearfold_generate" ${entry#*|} \
            "$data/$name.tsb" "$data/$name-methods.txt"
        printf '*.*: Sum\n' >"$data/$name-wildcard.txt"
        shape_bytes[$name]=$(stat -c %s "$data/$name.tsb")
        convert="-i $data/$name.tsb -c $data/$name-wildcard.txt -o $out/$name.tsb -l $out/$name.log"
        command["$name|wc"]="wc -l $data/$name.tsb"
        command["$name|limit"]="$bin/yearfold_parse_limit $data/$name.tsb"
        command["$name|one"]="env YEARFOLD_THREADS=1 $build/bin/yearfold $convert"
        command["$name|all"]="$build/bin/yearfold $convert"
        shape_keys+=("$name|wc" "$name|limit" "$name|one" "$name|all")
        # What the disk costs: the same conversions with the result and the log on a RAM
        # file system, and the file system alone writing the result's bytes and putting them
        # in place (after the conversions of the round made them).
        if [ -n "$ram" ]; then
            in_ram="-i $data/$name.tsb -c $data/$name-wildcard.txt -o $ram/$name.tsb -l $ram/$name.log"
            command["$name|ram-one"]="env YEARFOLD_THREADS=1 $build/bin/yearfold $in_ram"
            command["$name|ram-all"]="$build/bin/yearfold $in_ram"
            shape_keys+=("$name|ram-one" "$name|ram-all")
        fi
        mkdir -p "$out/floor-$name"
        command["$name|floor"]="$bin/yearfold_write_floor $out/floor-$name $out/$name.tsb"
        shape_keys+=("$name|floor")
    done
    for round in $(seq 0 "$shape_runs"); do
        for key in $(round_order "$round" "${shape_keys[@]}"); do
            settle
            read -r t m code < <($bin/yearfold_measure ${command[$key]} 2>&1 >/dev/null | tail -n 1)
            [ "$code" = 0 ] || { echo "failed: ${command[$key]}" >&2; exit 1; }
            [ "$round" = 0 ] && continue
            shape_times[$key]+="$t "
            shape_rss[$key]+="$m "
        done
    done
    shape_median() { printf '%s\n' $1 | sort -g | sed -n "$(( (shape_runs + 1) / 2 ))p"; }
    echo
    echo "Shapes, medians of $shape_runs interleaved rounds (-c '*.*: Sum', a log file):"
    echo
    printf '| shape | size MB | all cores s | one thread s | peak MB, all cores (one thread) | x input | all cores x wc -l | one thread x parse limit | all cores x one thread |\n'
    printf '|---|---|---|---|---|---|---|---|---|\n'
    for entry in "${shapes[@]}"; do
        name=${entry%%|*}
        awk -v name="$name" -v bytes="${shape_bytes[$name]}" \
            -v wc="$(shape_median "${shape_times[$name|wc]}")" \
            -v lim="$(shape_median "${shape_times[$name|limit]}")" \
            -v one="$(shape_median "${shape_times[$name|one]}")" \
            -v all="$(shape_median "${shape_times[$name|all]}")" \
            -v m="$(shape_median "${shape_rss[$name|all]}")" \
            -v mo="$(shape_median "${shape_rss[$name|one]}")" 'BEGIN {
            printf "| %s | %.1f | %.3f | %.3f | %.0f (%.0f) | %.2f | %.3f | %.2f | %.2f |\n", name,
                bytes / 1e6, all, one, m / 1024, mo / 1024, m * 1024 / bytes, wc / all, lim / one, one / all }'
    done
    echo
    if [ -n "$ram" ]; then
        echo "The same on a RAM file system (/dev/shm: result and log), and the file system alone writing the result (on the disk, as above):"
    else
        echo "The file system alone writing the result (no RAM file system with 2 GB free here):"
    fi
    echo
    printf '| shape | result MB | all cores s, RAM | one thread s, RAM | all cores x one thread, RAM | writing the result alone s |\n'
    printf '|---|---|---|---|---|---|\n'
    for entry in "${shapes[@]}"; do
        name=${entry%%|*}
        ram_all=-1 ram_one=-1
        if [ -n "$ram" ]; then
            ram_all=$(shape_median "${shape_times[$name|ram-all]}")
            ram_one=$(shape_median "${shape_times[$name|ram-one]}")
        fi
        awk -v name="$name" -v bytes="$(stat -c %s "$out/$name.tsb")" -v all="$ram_all" \
            -v one="$ram_one" -v floor="$(shape_median "${shape_times[$name|floor]}")" 'BEGIN {
            if (all < 0)
                printf "| %s | %.1f | - | - | - | %.3f |\n", name, bytes / 1e6, floor
            else
                printf "| %s | %.1f | %.3f | %.3f | %.2f | %.3f |\n", name, bytes / 1e6, all, one, one / all, floor }'
    done
fi

# The speed targets in one table: all cores against wc -l, one thread against the parse
# limit, and all cores against one thread, for the inputs and shapes measured above.
echo
echo "Targets (load before the sitting: $load_before):"
echo
printf '| input | all cores vs wc -l | one thread vs the parse limit | %d threads vs 1 |\n' "$cores"
printf '|---|---|---|---|\n'
target_row() { # label, wc, limit, one, all
    awk -v label="$1" -v wc="$2" -v lim="$3" -v one="$4" -v all="$5" 'BEGIN {
        printf "| %s | %.3f | %.2f | %.2f x |\n", label, wc / all, lim / one, one / all }'
}
for input in daily monthly; do
    [ -n "${times[$input|all]:-}" ] || continue
    target_row "$input $(awk -v b="$(stat -c %s "$data/$input.tsb")" 'BEGIN { printf "%.0f MB", b / 1e6 }')" \
        "$(median "${times[$input|wc]}")" "$(median "${times[$input|limit]}")" \
        "$(median "${times[$input|one]}")" "$(median "${times[$input|all]}")"
done
if [ "${BENCH_SHAPES:-1}" = 1 ]; then
    for name in manyslots manyruns; do
        case $name in
            manyslots) label="1 run x 2,000,000 slots x 12 months" ;;
            manyruns) label="300,000 runs x 1 slot x 12 months" ;;
        esac
        target_row "$label ($(awk -v b="${shape_bytes[$name]}" 'BEGIN { printf "%.0f MB", b / 1e6 }'))" \
            "$(shape_median "${shape_times[$name|wc]}")" "$(shape_median "${shape_times[$name|limit]}")" \
            "$(shape_median "${shape_times[$name|one]}")" "$(shape_median "${shape_times[$name|all]}")"
    done
fi

# A study (BENCH_STUDY=0 leaves it out): 40 scenario folders, each with a monthly file of 100
# runs x 60 slots x 50 years and an annual file of the same shape, and an aggregation table
# of 20 rows, against the sum of plain yearfold -c '*.*: Sum' conversions of the same 80
# files (each with all cores, one after another); medians of the rounds after a warm-up.
if [ "${BENCH_STUDY:-1}" = 1 ]; then
    study=$data/study
    scenarios=()
    for s in $(seq -w 1 40); do
        folder="$study/s$s"
        mkdir -p "$folder"
        [ -s "$folder/monthly.tsb" ] || "$bin/yearfold_generate" monthly 100 60 1970 50 \
            "$folder/monthly.tsb" "$study/methods.txt" "$s"
        [ -s "$folder/annual.tsb" ] || "$bin/yearfold_generate" annual 100 60 1970 50 \
            "$folder/annual.tsb" "$study/methods.txt" "$s"
        scenarios+=("s$s")
    done
    printf '*.*: Sum\n' >"$study/sum.txt"
    cat >"$study/aggregation.csv" <<'TABLE'
file,slot,period,summary,eval,t_s,variable
monthly.tsb,Obj00.Slot000,December,min,,,S0 min Dec
monthly.tsb,Obj00.Slot000,eocy,,<,2500,S0 below 2500
monthly.tsb,Obj00.Slot001,December,,[],1000-3000,S1 Dec 1000 to 3000
monthly.tsb,Obj00.Slot002,July,,,,S2 July
monthly.tsb,Obj00.Slot003,wy,sum,,.001,S3 WY sum thousands
monthly.tsb,Obj00.Slot004,cy,mean,,,S4 CY mean
monthly.tsb,Obj00.Slot005,cy,max,,,S5 CY max
monthly.tsb,Obj00.Slot006,cy,sum,,,S6 CY sum
monthly.tsb,Obj00.Slot007,wy,median,,,S7 WY median
monthly.tsb,Obj00.Slot008,cy,sum,,,S8 flag months
monthly.tsb,Obj01.Slot012,eowy,,,,S12 EOWY
monthly.tsb,Obj01.Slot013,cy,min,>=,100,S13 CY min at least 100
monthly.tsb,Obj01.Slot014,January,,,,S14 January
monthly.tsb,Obj01.Slot016,wy,max,(],100000-900000,S16 WY max in range
monthly.tsb,Obj02.Slot024,cy,median,,,S24 CY median
monthly.tsb,Obj03.Slot036,April,,,.001,S36 April thousands
annual.tsb,Obj00.Slot000,asis,,,,A0
annual.tsb,Obj00.Slot001,cy,sum,,,A1 CY
annual.tsb,Obj01.Slot012,eocy,,>,2000,A12 above 2000
annual.tsb,Obj04.Slot050,asis,,,,A50
TABLE
    inputs_bytes=$(cat "$study"/s*/*.tsb | wc -c)
    load=$(cut -d ' ' -f 1-3 /proc/loadavg)
    study_times=() study_rss=() sum_times=() report_times=() report_rss=()
    for round in $(seq 0 "$runs"); do
        read -r t m code < <($bin/yearfold_measure "$build/bin/yearfold-study" \
            -a "$study/aggregation.csv" -d "$study" -o "$out/study.csv" -s "$out/study-stats.csv" \
            --nan keep "${scenarios[@]}" 2>&1 >/dev/null | tail -n 1)
        [ "$code" = 0 ] || { echo "failed: the study" >&2; exit 1; }
        # The same study with its HTML report as well.
        read -r rt rm code < <($bin/yearfold_measure "$build/bin/yearfold-study" \
            -a "$study/aggregation.csv" -d "$study" -o "$out/study.csv" -s "$out/study-stats.csv" \
            --report "$out/study.html" --nan keep "${scenarios[@]}" 2>&1 >/dev/null | tail -n 1)
        [ "$code" = 0 ] || { echo "failed: the study with its report" >&2; exit 1; }
        total=0
        for s in "${scenarios[@]}"; do
            for f in monthly annual; do
                read -r ct cm code < <($bin/yearfold_measure "$build/bin/yearfold" \
                    -i "$study/$s/$f.tsb" -c "$study/sum.txt" -o "$out/conversion.tsb" \
                    -l "$out/conversion.log" 2>&1 >/dev/null | tail -n 1)
                [ "$code" = 0 ] || { echo "failed: yearfold on $s/$f.tsb" >&2; exit 1; }
                total=$(awk -v a="$total" -v b="$ct" 'BEGIN { print a + b }')
            done
        done
        [ "$round" = 0 ] && continue
        study_times+=("$t") study_rss+=("$m") sum_times+=("$total")
        report_times+=("$rt") report_rss+=("$rm")
    done
    echo
    awk -v t="$(median "${study_times[*]}")" -v c="$(median "${sum_times[*]}")" \
        -v m="$(median "${study_rss[*]}")" -v bytes="$inputs_bytes" -v rows="$(($(wc -l <"$out/study.csv") - 1))" \
        -v load="$load" 'BEGIN {
        printf "Study, 40 scenarios x (monthly 100 runs x 60 slots x 50 years + annual), 20 rows, %.0f MB in all (load before: %s):\n", bytes / 1e6, load
        printf "  yearfold-study %.3f s against %.3f s for the 80 plain conversions (*.*: Sum), %.2f x; peak %.0f MB, %.3f x the input; %d rows.\n",
            t, c, t / c, m / 1024, m * 1024 / bytes, rows }'
    awk -v r="$(median "${report_times[*]}")" -v t="$(median "${study_times[*]}")" \
        -v m="$(median "${report_rss[*]}")" -v mt="$(median "${study_rss[*]}")" \
        -v size="$(stat -c %s "$out/study.html")" 'BEGIN {
        printf "  With --report: %.3f s, %.3f s more (%.2f x); peak %.0f MB against %.0f MB; the report %.1f MB.\n",
            r, r - t, r / t, m / 1024, mt / 1024, size / 1e6 }'
fi
