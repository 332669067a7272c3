#!/usr/bin/env bash
# Benchmark of the profile engine as whole processes (ini-probe with "quiet 1"):
# listing sections, reading the big section (readall), writing every key of it in one
# operation (writeall), beside the floors "cat FILE > /dev/null" (reads) and
# "cp FILE COPY && sync COPY" (write). Median of RUNS runs (default 3) for 1, 10 and
# 100 MB files, and the peak memory of each probe run (GNU time %M).
# Usage: bench/run.sh [SIZES_MB...]   env: RUNS, BENCH_BUILD, BENCH_WORK
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BENCH_BUILD:-$root/build-bench}"
work="${BENCH_WORK:-${TMPDIR:-/tmp}/kestrane-bench}"
runs="${RUNS:-3}"
sizes=("$@"); [ ${#sizes[@]} -gt 0 ] || sizes=(1 10 100)

if [ ! -x /usr/bin/time ]; then
    if [ "$(id -u)" -eq 0 ]; then
        DEBIAN_FRONTEND=noninteractive apt-get install -y time >/dev/null
    else
        echo "GNU time is missing: install the Debian package 'time'" >&2; exit 1
    fi
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target ini-probe kestrane-gencorpus >/dev/null
probe="$build/tools/ini-probe/ini-probe"
gen="$build/bench/kestrane-gencorpus"

mkdir -p "$work"
printf 'quiet 1\nsections\n' > "$work/sections.txt"
printf 'quiet 1\nreadall Big\n' > "$work/readall.txt"
printf 'quiet 1\nwriteall Big new\n' > "$work/writeall.txt"

now_ns() { date +%s%N; }
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
ms() { awk -v n="$1" 'BEGIN {printf "%.1f", n / 1e6}'; }

# time_cmd PREPARE OUT COMMAND...: runs PREPARE (untimed), then COMMAND under GNU time
# with its output to OUT; appends the wall time (ns) to T and the peak RSS (KB) to M.
time_cmd() {
    local prep="$1" out="$2"; shift 2
    eval "$prep"
    local t0 t1
    t0=$(now_ns)
    /usr/bin/time -f '%M' -o "$work/mem" "$@" > "$out" 2>&1
    t1=$(now_ns)
    T+=($((t1 - t0))); M+=("$(tail -n 1 "$work/mem")")
}

rows=()
for mb in "${sizes[@]}"; do
    file="$work/corpus-$mb.ini"
    [ -f "$file" ] || "$gen" "$mb" "$file"
    bytes=$(stat -c %s "$file")
    cat "$file" > /dev/null   # warm the page cache

    T=(); M=(); for _ in $(seq "$runs"); do time_cmd : /dev/null cat "$file"; done
    cat_ns=$(median "${T[@]}")
    T=(); M=(); for _ in $(seq "$runs"); do time_cmd "rm -f '$work/copy.ini'" /dev/null sh -c "cp '$file' '$work/copy.ini' && sync '$work/copy.ini'"; done
    cp_ns=$(median "${T[@]}")

    for op in sections readall writeall; do
        T=(); M=()
        for _ in $(seq "$runs"); do
            if [ "$op" = writeall ]; then
                time_cmd "cp '$file' '$work/w.ini'; sync '$work/w.ini'" "$work/out" "$probe" "$work/$op.txt" "$work/w.ini"
            else
                time_cmd : "$work/out" "$probe" "$work/$op.txt" "$file"
            fi
        done
        result="$(tr '\n' ' ' < "$work/out")"
        floor=$cat_ns; [ "$op" = writeall ] && floor=$cp_ns
        rows+=("$(printf '%6s %9s %10s %10s %7s %9s %6s  %s' "$mb" "$op" "$(ms "$(median "${T[@]}")")" \
            "$(ms "$floor")" "$(awk -v a="$(median "${T[@]}")" -v b="$floor" 'BEGIN {printf "%.2f", a / b}')" \
            "$(awk -v k="$(median "${M[@]}")" 'BEGIN {printf "%.1f", k / 1024}')" \
            "$(awk -v k="$(median "${M[@]}")" -v b="$bytes" 'BEGIN {printf "%.2f", k * 1024 / b}')" "$result")")
    done
    rows+=("$(printf '%6s %9s %10s   (file %d bytes; cp+sync %s ms)' "$mb" cat "$(ms "$cat_ns")" "$bytes" "$(ms "$cp_ns")")")
done

echo "median of $runs runs; floor = cat for reads, cp+sync for the write"
printf '%6s %9s %10s %10s %7s %9s %6s  %s\n' MB op ms floor_ms ratio peak_MB mem/sz output
printf '%s\n' "${rows[@]}"
