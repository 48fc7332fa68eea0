#!/bin/bash
# make test-windows: the Windows build, its test programs run under Wine on a virtual
# display, and the program's command-line cases run as a batch script would run them, with
# results, logs and console text compared with the Linux program's (CRLF line ends in files,
# the same bytes on the console).
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
zip=$(YEARFOLD_WINDOWS_TESTS=ON sh tools/windows/build.sh | tail -n 1)
make -s build >/dev/null # the Linux program, for the reference results
linux=$root/build/bin/yearfold
# The cases run the program as the zip has it, with the toolkit DLLs and plugins beside it.
package=$root/${zip%.zip}
exe=$package/yearfold.exe
qt=$(sh tools/windows/build-qt.sh)

wine=/usr/lib/wine/wine64
export WINEPREFIX=$root/build-windows/wineprefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
# Wine reads the arguments and the environment in the locale's encoding; its ANSI code page
# is then 1252, which holds no Greek, CJK or emoji.
export LC_ALL=C.UTF-8
# One virtual display for everything that opens a window.
if [ -z "${DISPLAY:-}" ]; then
    Xvfb :97 -screen 0 1280x1024x24 >/dev/null 2>&1 &
    xvfb=$!
    trap 'kill $xvfb 2>/dev/null || true' EXIT
    export DISPLAY=:97
fi
[ -d "$WINEPREFIX" ] || "$wine" wineboot --init >/dev/null 2>&1
/usr/lib/wine/wineserver -w 2>/dev/null || true

failures=0
passed=0
pass() { passed=$((passed + 1)); }
fail() { failures=$((failures + 1)); echo "FAIL: $*" >&2; }

winpath() { printf 'Z:%s' "$1" | tr '/' '\\'; }

# The unit tests of every layer, each a Windows program, with the toolkit from its build.
echo "== unit tests under Wine"
(cd build-windows/tree && WINEPATH=$(winpath "$qt/bin") QT_PLUGIN_PATH=$(winpath "$qt/plugins") \
    ctest --output-on-failure -j "$(nproc)" -E 'Fuzz' --timeout 300) || failures=$((failures + 1))

# Every program of the zip carries its icon, version information and manifest.
echo "== resource sections"
version=$(sed -n 's/^project(Yearfold VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
for program in "$package"/*.exe; do
    if python3 tools/windows/resources.py "$program" "$version"; then pass; else
        fail "the resource section of $(basename "$program")"; fi
done

# The zip holds the licences and the source offer beside the programs and the toolkit.
listing=$(unzip -Z1 "$root/$zip")
missing=""
for entry in yearfold.exe yearfold_dialog.dll Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll \
    platforms/qwindows.dll Help/YearfoldHelp.html LICENSE.txt licenses/README.txt \
    licenses/Qt/LGPL-3.0-only.txt licenses/Qt/GPL-3.0-only.txt \
    licenses/Qt/THIRD-PARTY-NOTICES.txt; do
    printf '%s\n' "$listing" | grep -qxF "$(basename "$package")/$entry" || missing="$missing $entry"
done
grep -qF "qt6-base, version $(dpkg-query -W -f='${source:Version}' qt6-base-dev)" \
    "$package/licenses/README.txt" || missing="$missing the-source-offer"
if [ -z "$missing" ]; then pass; else fail "the zip lacks:$missing"; fi

# The command line, case by case, in a folder of its own.
echo "== command-line cases under Wine"
work=$root/build-windows/cases
rm -rf "$work"
mkdir -p "$work/linux" "$work/windows"
crlf() { sed 's/$/\r/' "$1"; }
dropdate() { sed '2d' "$1"; }
# Runs the Windows program in $work/windows with the console captured, as "cmd /c ... > out".
runwin() {
    local out=$1
    shift
    (cd "$work/windows" && "$wine" "$exe" "$@" >"$out" 2>&1 </dev/null)
}
runlinux() {
    local out=$1
    shift
    (cd "$work/linux" && "$linux" "$@" >"$out" 2>&1 </dev/null)
}

python3 tools/windows/corpus.py "$work/corpus"
for folder in linux windows; do
    cp examples/basin-monthly.tsb examples/basin-methods.txt tests/data/monthly-small.tsb \
        tests/data/monthly-small-methods.txt tests/data/roundtrip-latin1.tsb \
        tests/data/scalar-slots.tsb tests/data/scalar-slots-methods.txt \
        "$work"/corpus/* "$work/$folder/"
done

# Console texts: the same bytes on both systems, and the same exit codes.
console_case() {
    local name=$1
    shift
    local lcode=0 wcode=0
    runlinux "$name.linux.out" "$@" || lcode=$?
    runwin "$name.windows.out" "$@" || wcode=$?
    if [ "$lcode" != "$wcode" ]; then
        fail "$name: exit $wcode on Windows, $lcode on Linux"
    elif ! cmp -s "$work/linux/$name.linux.out" "$work/windows/$name.windows.out"; then
        fail "$name: console text differs"
        diff <(cat -A "$work/linux/$name.linux.out") <(cat -A "$work/windows/$name.windows.out") | head -n 10 >&2 || true
    else
        pass
    fi
}
console_case version -v
console_case usage -h
console_case invalid -x
console_case no-input -o out.tsb -c basin-methods.txt
console_case no-output -i basin-monthly.tsb -c basin-methods.txt
console_case no-control -i basin-monthly.tsb -o out.tsb
console_case unset-variable -i '$(YF_NOT_SET)/in.tsb' -o out.tsb -c basin-methods.txt
console_case log-clash -i basin-monthly.tsb -o x.log -c basin-methods.txt

# A missing source: the same first line and exit code; the reason is the system's own.
code=0
runwin missing.out -i absent.tsb -o out.tsb -c basin-methods.txt || code=$?
if [ "$code" = 1 ] && head -n 1 "$work/windows/missing.out" \
    | grep -qx 'Yearfold Error: Input tsb file could not be opened for reading:'; then pass; else
    fail "missing source: exit $code, $(head -c 200 "$work/windows/missing.out")"; fi

# Conversions: the result and the log are the Linux ones with CRLF line ends.
conversion_case() {
    local name=$1 source=$2 control=$3
    shift 3
    local result=$name-annual.tsb log=$name-annual.log
    runlinux "$name.linux.out" -i "$source" -c "$control" -o "$result" "$@" || true
    runwin "$name.windows.out" -i "$source" -c "$control" -o "$result" "$@" || true
    if [ -f "$work/linux/$result" ] \
        && ! cmp -s <(crlf "$work/linux/$result") "$work/windows/$result"; then
        fail "$name: the Windows result is not the Linux one with CRLF line ends"
    elif [ ! -f "$work/linux/$result" ] && [ -e "$work/windows/$result" ]; then
        fail "$name: a result on Windows only"
    elif ! cmp -s <(dropdate "$work/linux/$log" | sed 's/$/\r/') <(dropdate "$work/windows/$log"); then
        fail "$name: the Windows log is not the Linux one with CRLF line ends"
        diff <(dropdate "$work/linux/$log") <(dropdate "$work/windows/$log" | tr -d '\r') | head >&2 || true
    elif [ -s "$work/windows/$name.windows.out" ]; then
        fail "$name: console text from a run that logs: $(head -c 200 "$work/windows/$name.windows.out")"
    else
        pass
    fi
}
conversion_case example basin-monthly.tsb basin-methods.txt
conversion_case small monthly-small.tsb monthly-small-methods.txt -y 9
conversion_case latin1 roundtrip-latin1.tsb all-methods.txt
conversion_case scalars scalar-slots.tsb scalar-slots-methods.txt
conversion_case corpus corpus.tsb all-methods.txt
conversion_case corpus-march corpus.tsb all-methods.txt -y 3
conversion_case failing basin-monthly.tsb bad-methods.txt

# A CRLF source reads as its LF twin.
sed 's/$/\r/' "$work/windows/corpus.tsb" >"$work/windows/corpus-crlf.tsb"
runwin crlf.out -i corpus-crlf.tsb -c all-methods.txt -o crlf.tsb || true
if cmp -s "$work/windows/crlf.tsb" "$work/windows/corpus-annual.tsb"; then pass; else
    fail "a CRLF source does not read as its LF twin"; fi

# Paths as Windows users write them: drive letters and backslashes, the three forms of
# variable references, the user's profile folder, a name with an accent.
export YF_CASES
YF_CASES=$(winpath "$work/windows")
profile=$(cd "$work/windows" && "$wine" cmd /c 'echo %USERPROFILE%' 2>/dev/null | tr -d '\r')
runwin paths.out -i "$YF_CASES\\basin-monthly.tsb" -c '$(YF_CASES)\basin-methods.txt' \
    -o '${USERPROFILE}\yearfold-paths.tsb' -l '$YF_CASES\paths.log' || true
profile_unix=$("$wine" winepath -u "$profile" 2>/dev/null | tr -d '\r')
if cmp -s "$profile_unix/yearfold-paths.tsb" "$work/windows/example-annual.tsb"; then pass; else
    fail "paths: no result in the profile folder ($profile_unix): $(head -c 200 "$work/windows/paths.out")"; fi
mkdir -p "$work/windows/données"
cp "$work/windows/basin-monthly.tsb" "$work/windows/données/entrée.tsb"
runwin accent.out -i 'données\entrée.tsb' -c basin-methods.txt -o 'données\résultat.tsb' || true
if cmp -s "$work/windows/données/résultat.tsb" "$work/windows/example-annual.tsb"; then pass; else
    fail "a path with accents: $(head -c 200 "$work/windows/accent.out")"; fi

# Folders and files named in Greek, CJK and emoji, through every option (-i, -c, -o, -l, -t,
# -s, -y), the input also through an environment reference whose value holds the name: the
# result, the tables and the log are the Linux ones with CRLF line ends (the log's paths
# with the separators each system was given), and the console stays silent. A second run
# replaces the outputs of the first.
names_case() {
    local label=$1 folder=$2 name=$3
    local side
    for side in linux windows; do
        rm -rf "${work:?}/$side/$folder"
        mkdir -p "$work/$side/$folder"
        cp "$work/$side/basin-monthly.tsb" "$work/$side/$folder/$name.tsb"
        cp "$work/$side/all-methods.txt" "$work/$side/$folder/$name-methods.txt"
    done
    export YF_NAMED="$folder"
    local f="$folder/$name"
    runlinux "names-$label.linux.out" -i '$(YF_NAMED)'"/$name.tsb" -c "$f-methods.txt" \
        -o "$f-annual.tsb" -l "$f.log" -t "$f-values.csv" -s "$f-stats.csv" -y 9 || true
    local w
    w=$(printf '%s' "$f" | tr '/' '\\')
    local run
    for run in 1 2; do
        runwin "names-$label.windows.out" -i '$(YF_NAMED)'"\\$name.tsb" -c "$w-methods.txt" \
            -o "$w-annual.tsb" -l "$w.log" -t "$w-values.csv" -s "$w-stats.csv" -y 9 || true
    done
    local problem=""
    for output in "-annual.tsb" "-values.csv" "-stats.csv"; do
        if [ ! -s "$work/linux/$f$output" ] \
            || ! cmp -s <(crlf "$work/linux/$f$output") "$work/windows/$f$output"; then
            problem="$problem $output"
        fi
    done
    if ! cmp -s <(dropdate "$work/linux/$f.log") \
        <(dropdate "$work/windows/$f.log" | tr -d '\r' | tr '\\' '/'); then
        problem="$problem log"
        diff <(dropdate "$work/linux/$f.log") <(dropdate "$work/windows/$f.log" | tr -d '\r') \
            | head -n 6 >&2 || true
    fi
    [ -s "$work/windows/names-$label.windows.out" ] && problem="$problem console"
    [ "$(find "$work/windows/$folder" -type f | wc -l)" = 6 ] || problem="$problem stray-files"
    if [ -z "$problem" ]; then pass; else
        fail "names in $label:$problem $(head -c 200 "$work/windows/names-$label.windows.out")"; fi
}
names_case Greek 'Δεδομένα' 'είσοδος'
names_case CJK '数据' '输入'
names_case emoji '📊 data' '🌧'

# A name in any script reaches the console as the Linux program writes it: UTF-8 to a file
# or pipe (the same bytes), and through a real console window as characters.
console_case names-console -i '$(YF_NOT_SET)/Δεδομένα/数据-📊.tsb' -o out.tsb -c basin-methods.txt
console=$(cd "$work/windows" && timeout 60 script -qec \
    "$wine '$exe' -i '\$(YF_NOT_SET)\\Δεδομένα\\数据.tsb' -o out.tsb -c basin-methods.txt" \
    /dev/null </dev/null | tr -d '\r' | sed 's/\x1b\[[?0-9;]*[a-zA-Z]//g' || true)
if printf '%s\n' "$console" | grep -qxF '$(YF_NOT_SET)\Δεδομένα\数据.tsb'; then pass; else
    fail "console window text: $(printf '%s' "$console" | head -c 300)"; fi
# A full path through an environment reference (drive letter, backslashes, Greek).
export YF_GREEK_DIR
YF_GREEK_DIR=$(winpath "$work/windows/Δεδομένα")
runwin names-env.out -i '${YF_GREEK_DIR}\είσοδος.tsb' -c '$YF_GREEK_DIR\είσοδος-methods.txt' \
    -o '$(YF_GREEK_DIR)\μέσα.tsb' -y 9 || true
if cmp -s "$work/windows/Δεδομένα/μέσα.tsb" "$work/windows/Δεδομένα/είσοδος-annual.tsb"; then pass; else
    fail "Greek names through environment references: $(head -c 200 "$work/windows/names-env.out")"; fi

# A failed run keeps the old result.
printf 'the previous result\r\n' >"$work/windows/kept.tsb"
runwin kept.out -i basin-monthly.tsb -c bad-methods.txt -o kept.tsb || true
if [ "$(cat "$work/windows/kept.tsb")" = "$(printf 'the previous result\r\n')" ]; then pass; else
    fail "a failed run replaced the old result"; fi

# A result another program holds open cannot be replaced: a clear failure, the old file kept,
# no temporary file left.
printf 'the previous result\r\n' >"$work/windows/held.tsb"
rm -f "$work/windows/release"
coproc holder { cd "$work/windows" && exec "$wine" "$root/build-windows/tree/tests/HoldFile.exe" held.tsb release; }
read -r -t 60 word <&"${holder[0]}" || word=""
word=${word%$'\r'}
runwin held.out -i basin-monthly.tsb -c basin-methods.txt -o held.tsb || true
touch "$work/windows/release"
wait "$holder_PID" 2>/dev/null || true
if [ "$word" = held ] && [ "$(cat "$work/windows/held.tsb")" = "$(printf 'the previous result\r\n')" ] \
    && grep -q '^Cannot write TSB file: ' "$work/windows/held.log" \
    && [ -z "$(find "$work/windows" -maxdepth 1 -name 'held.tsb?*')" ]; then pass; else
    fail "a result held open: $word, $(tail -n 3 "$work/windows/held.log" | tr '\r\n' '  ')"; fi

# The study program, a console program: on the study fixture, the tables are the Linux ones
# with CRLF line ends, the console text the Linux one (CRLF and the seconds aside), the exit
# codes the same; paths as Windows users write them.
echo "== study cases under Wine"
studyexe=$package/yearfold-study.exe
studylinux=$root/build/bin/yearfold-study
mkdir -p "$work/study-linux" "$work/study-windows"
for side in linux windows; do cp -r tests/data/study/. "$work/study-$side/"; done
seconds() { tr -d '\r' <"$1" | sed 's/ [0-9]*\.[0-9][0-9] s$/ N s/'; }
study_case() {
    local name=$1
    shift
    local lcode=0 wcode=0
    (cd "$work/study-linux" && "$studylinux" "$@" >"$name.out" 2>&1 </dev/null) || lcode=$?
    (cd "$work/study-windows" && "$wine" "$studyexe" "$@" >"$name.out" 2>&1 </dev/null) || wcode=$?
    if [ "$lcode" != "$wcode" ]; then
        fail "study $name: exit $wcode on Windows, $lcode on Linux: $(head -c 300 "$work/study-windows/$name.out")"
        return
    fi
    if ! cmp -s <(seconds "$work/study-linux/$name.out") <(seconds "$work/study-windows/$name.out"); then
        fail "study $name: console text differs"
        diff <(seconds "$work/study-linux/$name.out") <(seconds "$work/study-windows/$name.out") | head >&2 || true
        return
    fi
    for table in "$name.csv" "$name-stats.csv"; do
        if [ -f "$work/study-linux/$table" ] \
            && ! cmp -s <(crlf "$work/study-linux/$table") "$work/study-windows/$table"; then
            fail "study $name: $table is not the Linux one with CRLF line ends"
            return
        elif [ ! -f "$work/study-linux/$table" ] && [ -e "$work/study-windows/$table" ]; then
            fail "study $name: $table on Windows only"
            return
        fi
    done
    pass
}
study_case tables -a aggregation.csv -o tables.csv -s tables-stats.csv --nan keep dry Wet=wet
study_case missing-value -a aggregation.csv -o missing-value.csv dry Wet=wet
study_case version --version
study_case no-table -o no-table.csv dry
study_case bad-option -a aggregation.csv -o bad-option.csv --nan never dry
# The report: the Linux one (line ends and its times aside); a failed study writes none.
study_case report -a aggregation.csv -o report.csv --report report.html --nan keep dry Wet=wet
untimed() { tr -d '\r' <"$1" | sed -E 's#<dt>(Started|Took)</dt><dd>[^<]*</dd>##g'; }
if [ -s "$work/study-windows/report.html" ] \
    && cmp -s <(untimed "$work/study-linux/report.html") <(untimed "$work/study-windows/report.html"); then
    pass
else
    fail "study report: not the Linux one"
    diff <(untimed "$work/study-linux/report.html") <(untimed "$work/study-windows/report.html") \
        | head -c 600 >&2 || true
fi
study_case failed-report -a aggregation.csv -o failed-report.csv --report failed-report.html dry Wet=wet
if [ ! -e "$work/study-windows/failed-report.html" ]; then pass; else
    fail "study report: a failed study wrote one"; fi
# Drive letters and backslashes.
code=0
(cd "$work/study-windows" && "$wine" "$studyexe" -a "$(winpath "$work/study-windows")\aggregation.csv" \
    -d "$(winpath "$work/study-windows")" -o paths.csv --nan zero dry >paths.out 2>&1 </dev/null) || code=$?
(cd "$work/study-linux" && "$studylinux" -a aggregation.csv -o paths.csv --nan zero dry >/dev/null 2>&1 </dev/null) || true
if [ "$code" = 0 ] && cmp -s <(crlf "$work/study-linux/paths.csv") "$work/study-windows/paths.csv"; then pass; else
    fail "study with Windows paths: exit $code, $(head -c 300 "$work/study-windows/paths.out")"; fi

# The dialog: it opens with its title and a screenshot is taken.
echo "== dialog under Wine"
(cd "$work/windows" && exec "$wine" "$exe" </dev/null >/dev/null 2>&1) &
title=""
window=""
for _ in $(seq 1 60); do
    window=$(xdotool search --name 'Yearfold \(v\.1\.0\)' 2>/dev/null | head -n 1 || true)
    [ -n "$window" ] && title=$(xdotool getwindowname "$window" 2>/dev/null || true)
    [ -n "$title" ] && break
    sleep 0.5
done
if [ "$title" = "Yearfold (v.1.0)" ]; then
    pass
    sleep 2
    # YEARFOLD_WINDOWS_SCREENSHOT=docs/dialog-windows.png keeps a picture of it.
    if [ "${YEARFOLD_WINDOWS_SCREENSHOT:-}" ]; then
        import -window "$window" "$root/$YEARFOLD_WINDOWS_SCREENSHOT" 2>/dev/null || true
    fi
else
    fail "the dialog did not open"
fi
/usr/lib/wine/wineserver -k 2>/dev/null || true

echo "$passed passed, $failures failed"
[ "$failures" = 0 ]
