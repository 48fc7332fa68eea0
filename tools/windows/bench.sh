#!/bin/bash
# The Windows program's speed under Wine against the Linux program's, in one sitting on the
# monthly bench input (make bench generates it; this script does too): merely reading it
# (a control file that folds one slot), the full conversion, and the conversion with -t -s.
# Wine's own overhead is taken out by comparing each conversion's time over the reading time
# on either system. Medians of BENCH_RUNS (5) after one warm-up run; then the number of
# write calls each program makes for the full conversion (strace). Run after make windows.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
runs=${BENCH_RUNS:-5}
YEARFOLD_EXTRA_PACKAGES="strace bc" sh tools/install-deps.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DYEARFOLD_BUILD_TESTS=OFF \
    -DYEARFOLD_BUILD_BENCHMARKS=ON >/dev/null
cmake --build build-release >/dev/null
data=build/bench-data
mkdir -p "$data"
[ -s "$data/monthly.tsb" ] || build-release/benchmarks/yearfold_generate monthly 100 360 1960 60 \
    "$data/monthly.tsb" "$data/monthly-methods.txt"
linux=$root/build-release/bin/yearfold
version=$(sed -n 's/^project(Yearfold VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
exe=$root/build-windows/Yearfold-$version-win64/yearfold.exe
[ -f "$exe" ] || { echo "no $exe: run make windows first" >&2; exit 1; }

wine=/usr/lib/wine/wine64
export WINEPREFIX=$root/build-windows/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
[ -d "$WINEPREFIX" ] || "$wine" wineboot --init >/dev/null 2>&1
"$wine" cmd /c exit 2>/dev/null || true # the Wine server stays up between the runs

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$data/monthly.tsb" "$data/monthly-methods.txt" "$work/"
printf 'Obj00.Slot000: Sum\n' >"$work/one-slot.txt"
cd "$work"

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
seconds() {
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1 </dev/null || true
    end=$(date +%s.%N)
    echo "$end - $start" | bc
}
declare -A time
for system in linux wine; do
    for case in read plain tables; do
        if [ "$system" = linux ]; then program=("$linux"); else program=("$wine" "$exe"); fi
        case $case in
            read) options=(-c one-slot.txt) ;;
            plain) options=(-c monthly-methods.txt) ;;
            tables) options=(-c monthly-methods.txt -t out.csv -s out.stats.csv) ;;
        esac
        command=("${program[@]}" -i monthly.tsb -o out.tsb "${options[@]}")
        seconds "${command[@]}" >/dev/null
        time[$system.$case]=$(for _ in $(seq "$runs"); do seconds "${command[@]}"; done | median)
    done
done
printf '%-8s %10s %10s %10s %12s %12s\n' system read plain tables plain/read tables/read
for system in linux wine; do
    printf '%-8s %9.3fs %9.3fs %9.3fs %11.2fx %11.2fx\n' "$system" "${time[$system.read]}" \
        "${time[$system.plain]}" "${time[$system.tables]}" \
        "$(echo "${time[$system.plain]} / ${time[$system.read]}" | bc -l)" \
        "$(echo "${time[$system.tables]} / ${time[$system.read]}" | bc -l)"
done
for ratio in plain tables; do
    printf 'Wine ratio over Linux ratio, %s: %.2f\n' "$ratio" "$(echo \
        "(${time[wine.$ratio]} / ${time[wine.read]}) / (${time[linux.$ratio]} / ${time[linux.read]})" \
        | bc -l)"
done

# The write calls of the full conversion, of every thread and process the program starts.
writes() {
    strace -f -c -e trace=write,writev,pwrite64,pwritev -o strace.txt "$@" >/dev/null 2>&1 \
        </dev/null || true
    awk '$NF ~ /^(write|writev|pwrite64|pwritev)$/ { n += $4 } END { print n + 0 }' strace.txt
}
echo "write calls, full conversion: Linux $(writes "$linux" -i monthly.tsb -o out.tsb \
    -c monthly-methods.txt), Wine $(writes "$wine" "$exe" -i monthly.tsb -o out.tsb \
    -c monthly-methods.txt)"
