#!/usr/bin/env bash
# Benchmark of the profile engine as whole processes (ini-probe with "quiet 1") on
# generated files of every shape, each operation paired run by run with its floor:
#   sections              list the section names                  floor: cat FILE > /dev/null
#   readall               every key and value of section Big      floor: cat
#   get                   Last/Wanted (shape line: the 50 MB Big/Line)  floor: cat
#   set                   Last/Wanted, one save                   floor: cp FILE X && sync
#   writeall              every key of Big, one save              floor: cp && sync
# At 1 MB each operation is also set against a probe that only starts and exits. Reads
# are also set against "load" (kestrane-readfloor): a process that only reads the file
# into fresh private memory, as the engine must, and exits (LOAD=0 leaves it out).
# Prints one Markdown table: median time of RUNS runs, median of the per-pair ratios,
# median peak RSS (GNU time %M) and its share of the file's size.
# Usage: bench/run.sh [SIZES_MB...]   env: RUNS (5), SHAPES, OPS, BENCH_BUILD, BENCH_WORK,
#        PROBE (an ini-probe to time instead of the one built here), KEEP=1 keeps corpora,
#        SETTLE (3): seconds a fresh copy rests before a save, untimed, so that the save
#        sees a file left alone since it was read (SETTLE=0 times a just-written file,
#        which a save reads a second time to be sure no other program changed it).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BENCH_BUILD:-$root/build/bench}"
work="${BENCH_WORK:-${TMPDIR:-/tmp}/kestrane-bench}"
runs="${RUNS:-5}"
sizes=("$@"); [ ${#sizes[@]} -gt 0 ] || sizes=(1 10 100 1000)
read -r -a shapes <<< "${SHAPES:-few mix many million line}"
read -r -a ops <<< "${OPS:-sections readall get set writeall}"

# Each shape in one encoding and one line break, so that every one is covered.
declare -A form=([few]="utf8 lf" [mix]="cp1252 crlf" [many]="ascii crlf" [million]="ascii lf" [line]="utf8 crlf")

if [ ! -x /usr/bin/time ]; then
    echo "GNU time is missing: install the Debian package 'time'" >&2; exit 1
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target ini-probe kestrane-gencorpus kestrane-readfloor >/dev/null
probe="${PROBE:-$build/tools/ini-probe/ini-probe}"
gen="$build/bench/kestrane-gencorpus"
loadfloor="$build/bench/kestrane-readfloor"

mkdir -p "$work"
script() { printf 'quiet 1\n%s\n' "$2" > "$work/$1.txt"; }
script start ''
script sections 'sections'
script readall 'readall Big'
script get 'get Last Wanted'
script getline 'get Big Line'
script set 'set Last Wanted changed'
script writeall 'writeall Big new'

now_ns() { date +%s%N; }
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# timed OUT COMMAND...: runs COMMAND under GNU time; sets NS (wall time) and KB (peak RSS).
timed() {
    local out="$1"; shift
    local t0 t1
    t0=$(now_ns)
    /usr/bin/time -f '%M' -o "$work/mem" "$@" > "$out" 2>&1
    t1=$(now_ns)
    NS=$((t1 - t0)); KB=$(tail -n 1 "$work/mem")
}

fresh_copy() {
    rm -f "$work/w.ini"; cp "$file" "$work/w.ini"; sync "$work/w.ini"
    sleep "${SETTLE:-3}"
}

echo "load before: $(uptime)"
echo
echo "| shape | form | MB | op | ms | floor | floor ms | ratio | peak RSS MB | RSS/file |"
echo "|---|---|---|---|---|---|---|---|---|---|"
for mb in "${sizes[@]}"; do
    for shape in "${shapes[@]}"; do
        read -r enc eol <<< "${form[$shape]}"
        file="$work/$shape-$enc-$eol-$mb.ini"
        [ -f "$file" ] || "$gen" "$shape" "$enc" "$eol" "$mb" "$file"
        bytes=$(stat -c %s "$file")
        cat "$file" > /dev/null   # warm the page cache
        for op in "${ops[@]}"; do
            scr=$op; [ "$shape" = line ] && [ "$op" = get ] && scr=getline
            floors=(cat); [ "$op" = set ] || [ "$op" = writeall ] && floors=(cp)
            [ "${floors[0]}" = cat ] && [ "${LOAD:-1}" = 1 ] && floors+=(load)
            [ "$mb" = 1 ] && floors+=(start)
            for fl in "${floors[@]}"; do
                T=(); F=(); R=(); M=()
                for _ in $(seq "$runs"); do
                    case $fl in
                    cat) timed /dev/null cat "$file" ;;
                    cp) rm -f "$work/copy.ini"; timed /dev/null sh -c "cp '$file' '$work/copy.ini' && sync '$work/copy.ini'" ;;
                    start) timed /dev/null "$probe" "$work/start.txt" "$file" ;;
                    load) timed /dev/null "$loadfloor" "$file" ;;
                    esac
                    F+=("$NS")
                    target=$file
                    if [ "$op" = set ] || [ "$op" = writeall ]; then fresh_copy; target=$work/w.ini; fi
                    timed "$work/out" "$probe" "$work/$scr.txt" "$target"
                    T+=("$NS"); M+=("$KB")
                    R+=("$(awk -v a="$NS" -v b="${F[-1]}" 'BEGIN {print a / b}')")
                done
                if grep -q 'error\|failures=[1-9]' "$work/out"; then
                    echo "probe failed on $file $op: $(tr '\n' ' ' < "$work/out")" >&2; exit 1
                fi
                awk -v shape="$shape" -v form="$enc $eol" -v mb="$mb" -v op="$op" -v fl="$fl" \
                    -v t="$(median "${T[@]}")" -v f="$(median "${F[@]}")" -v r="$(median "${R[@]}")" \
                    -v kb="$(median "${M[@]}")" -v bytes="$bytes" \
                    'BEGIN {printf "| %s | %s | %s | %s | %.0f | %s | %.0f | %.2f | %.0f | %.2f |\n",
                            shape, form, mb, op, t / 1e6, fl, f / 1e6, r, kb / 1024, kb * 1024 / bytes}'
            done
        done
        [ "${KEEP:-0}" = 1 ] || rm -f "$file" "$work/w.ini" "$work/copy.ini"
    done
done
echo
echo "load after: $(uptime)"
