#!/usr/bin/env bash
# Benchmark of kestrane-ini as whole processes, side by side with other tools on the
# same data. It runs in rounds: each round runs every command once, in turn, and each
# ratio is kestrane-ini's time over the other command's in the same round, so that the
# comparison holds while the machine's speed drifts. Never run by ctest.
#   get    the first key of the last of 10,000 sections   git config --get, crudini --get;
#                                                         floor: cat FILE > /dev/null
#   set    the first key of section 5,000, fresh copy     git config, crudini --set;
#                                                         floor: cp FILE X && sync X
#   small  a one-key set on a file of four lines          git config, crudini; floor:
#                                                         kestrane-ini --version, a run
#                                                         that only starts and exits
#   json   --format=json get of that key                  floor: the plain get
#   dups   dups FILE (every repeated name, with places)   floor: the plain get
#   1000   1,000 one-key sets on the small file, 1,000    git config; floor: 1,000
#          processes; where one process's time goes:      --version runs (start-up),
#          1,000 gets (start-up and reading), 1,000       beside them 1,000 gets and
#          dry-run sets (and the edit), the sets (and     1,000 -n sets
#          the save with its fsync)
# git config reads a file in its own form that holds the same sections, keys and
# values (genfiles.py writes both files).
# Prints one Markdown table: the medians over the rounds of wall time, CPU time (user
# + system) and peak RSS (GNU time %M), the median of the per-round ratios of wall time
# and of CPU time, and in how many rounds each command did its job (get: printed the
# value; set: exactly one line of the file changed).
# Usage: bench/cli/run.sh [SIZES_MB...]   (default: 10 105)
#   env: RUNS (5) rounds; SETS (1000): the processes of op 1000; TOOLS ("git crudini"); CRUDINI_RUNS (RUNS): the rounds crudini
#        joins, as it takes minutes and gigabytes a run on 105 MB; KESTRANE_INI: a
#        program to time instead of the one built here; BENCH_BUILD, BENCH_WORK;
#        KEEP=1 keeps the generated files; SETTLE (3): seconds a fresh copy rests,
#        untimed, before a set, so that the set sees a file left alone since it was
#        written (as scripts mostly do).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${BENCH_BUILD:-$root/build/bench}"
work="${BENCH_WORK:-${TMPDIR:-/tmp}/kestrane-cli-bench}"
runs="${RUNS:-5}"
crudini_runs="${CRUDINI_RUNS:-$runs}"
settle="${SETTLE:-3}"
sets="${SETS:-1000}"
sizes=("$@"); [ ${#sizes[@]} -gt 0 ] || sizes=(10 105)
read -r -a tools <<< "${TOOLS-git crudini}"

if [ ! -x /usr/bin/time ]; then
    echo "GNU time is missing: install the Debian package 'time'" >&2; exit 1
fi
for tool in "${tools[@]}"; do
    command -v "$tool" > /dev/null || { echo "$tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done
if [ -n "${KESTRANE_INI:-}" ]; then
    ki=$KESTRANE_INI
else
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF > /dev/null
    cmake --build "$build" --target kestrane-ini > /dev/null
    ki=$build/cli/kestrane-ini
fi

mkdir -p "$work"
# The shell's own clock: no process of its own inside the timed span.
now_ns() { local t=${EPOCHREALTIME/[.,]/}; echo "${t}000"; }
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# timed COMMAND...: runs COMMAND under GNU time, its output into $work/out; sets NS
# (wall time), CPU (user + system, ms) and KB (peak RSS).
timed() {
    local t0 t1
    t0=$(now_ns)
    /usr/bin/time -f '%U %S %M' -o "$work/time" "$@" > "$work/out" 2> "$work/err" || true
    t1=$(now_ns)
    NS=$((t1 - t0))
    read -r user sys KB < <(tail -n 1 "$work/time")
    CPU=$(awk -v u="$user" -v s="$sys" 'BEGIN {print (u + s) * 1000}')
}

# one_line_changed ORIGINAL EDITED: exactly one line replaced by one other.
one_line_changed() {
    local d
    d=$(diff "$1" "$2" || true)
    [ "$(grep -c '^<' <<< "$d")" = 1 ] && [ "$(grep -c '^>' <<< "$d")" = 1 ]
}

# fresh FROM TO: a copy that has rested, untimed.
fresh() {
    rm -f "$2"; cp "$1" "$2"; sync "$2"
    sleep "$settle"
}

# The command of NAME for OP on the files of this size; sets CMD, and PREP/CHECK for
# what comes before and after it (untimed).
command_for() {
    local name=$1 op=$2
    PREP=(); CHECK=()
    case $op in
    json | dups)
        case $name in
        kestrane-ini)
            if [ "$op" = dups ]; then CMD=("$ki" dups "$ini"); else CMD=("$ki" --format=json get "$ini" section10000 key001); fi ;;
        floor) CMD=("$ki" get "$ini" section10000 key001) ;;
        esac
        ;;
    1000)
        local loop="for i in \$(seq $sets); do \"\$@\" \"v\$i\" > /dev/null || exit 1; done"
        case $name in
        kestrane-ini) CMD=(sh -c "$loop" sh "$ki" set "$work/w.ini" main key1) ;;
        ki-get) CMD=(sh -c "${loop/\"v\$i\"/}" sh "$ki" get "$work/w.ini" main key1) ;;
        ki-dry) CMD=(sh -c "$loop" sh "$ki" -n set "$work/w.ini" main key1) ;;
        git) CMD=(sh -c "$loop" sh git config -f "$work/w.gitconfig" main.key1) ;;
        floor) CMD=(sh -c "$loop" sh "$ki" --version) ;;
        esac
        if [ "$name" = git ]; then PREP=(fresh "$small_git" "$work/w.gitconfig"); else PREP=(fresh "$small_ini" "$work/w.ini"); fi
        ;;
    get)
        case $name in
        kestrane-ini) CMD=("$ki" get "$ini" section10000 key001) ;;
        git) CMD=(git config -f "$gitfile" --get section10000.key001) ;;
        crudini) CMD=(crudini --get "$ini" section10000 key001) ;;
        floor) CMD=(cat "$ini") ;;
        esac
        [ "$name" = floor ] || CHECK=(check_value "$last_value")
        ;;
    set | small)
        local src=$ini key=section05000.key001 section=section05000
        [ "$op" = small ] && { src=$small_ini; key=main.key1; section=main; }
        local target=$work/w.ini gsrc=$gitfile
        [ "$op" = small ] && gsrc=$small_git
        case $name in
        kestrane-ini) CMD=("$ki" set "$target" "$section" "${key#*.}" changed) ;;
        git) target=$work/w.gitconfig; CMD=(git config -f "$target" "$key" changed) ;;
        crudini) CMD=(crudini --set "$target" "$section" "${key#*.}" changed) ;;
        floor)
            if [ "$op" = set ]; then
                CMD=(sh -c 'rm -f "$2"; cp "$1" "$2" && sync "$2"' sh "$src" "$work/copy.ini")
            else
                CMD=("$ki" --version)
            fi
            ;;
        esac
        if [ "$name" != floor ]; then
            [ "$name" = git ] && src=$gsrc
            PREP=(fresh "$src" "$target")
            CHECK=(one_line_changed "$src" "$target")
        fi
        ;;
    esac
}

check_value() { [ "$(cat "$work/out")" = "$1" ]; }

floor_name() {
    case $1 in
    get) echo "cat FILE" ;;
    set) echo "cp FILE X && sync X" ;;
    small) echo "kestrane-ini --version" ;;
    json | dups) echo "kestrane-ini get (plain)" ;;
    1000) echo "$sets × kestrane-ini --version" ;;
    esac
}

label_of() {
    case $1 in
    ki-get) echo "$sets × kestrane-ini get" ;;
    ki-dry) echo "$sets × kestrane-ini -n set" ;;
    floor) floor_name "$2" ;;
    *) [ "$2" = 1000 ] && echo "$sets × $1 set" || echo "$1" ;;
    esac
}

small_ini=$work/small.ini
small_git=$work/small.gitconfig
printf '; settings\n[main]\nkey1 = old\nkey2 = other\n' > "$small_ini"
printf '# settings\n[main]\n\tkey1 = old\n\tkey2 = other\n' > "$small_git"

echo "kestrane-ini: $("$ki" --version 2>&1 | tr '\n' ' ')"
for tool in "${tools[@]}"; do
    case $tool in
    git) echo "git: $(git --version)" ;;
    crudini) echo "crudini: $(crudini --version 2>&1)" ;;
    esac
done
echo "load before: $(uptime)"
echo
echo "| MB | op | command | wall ms | CPU ms | peak RSS MB | wall ratio | CPU ratio | did its job |"
echo "|---|---|---|---|---|---|---|---|---|"

for mb in "${sizes[@]}"; do
    ini=$work/bench-$mb.ini
    gitfile=$work/bench-$mb.gitconfig
    { read -r _ keys; read -r last_value; } < <(python3 "$here/genfiles.py" "$mb" "$ini" "$gitfile")
    cat "$ini" "$gitfile" > /dev/null   # warm the page cache
    real_mb=$(awk -v b="$(stat -c %s "$ini")" 'BEGIN {printf "%.1f", b / 1e6}')
    echo "$real_mb MB: 10,000 sections of $keys keys" >&2
    ops=(get set)
    [ "$mb" = "${sizes[-1]}" ] && ops+=(json dups)
    [ "$mb" = "${sizes[0]}" ] && ops+=(small 1000)
    for op in "${ops[@]}"; do
        names=(kestrane-ini floor "${tools[@]}")
        [ "$op" = json ] || [ "$op" = dups ] && names=(kestrane-ini floor)
        if [ "$op" = 1000 ]; then
            names=(kestrane-ini floor ki-get ki-dry)
            [[ " ${tools[*]} " == *" git "* ]] && names+=(git)
        fi
        declare -A T=() C=() M=() RW=() RC=() OK=() N=()
        for round in $(seq "$runs"); do
            for name in "${names[@]}"; do
                [ "$name" = crudini ] && [ "$round" -gt "$crudini_runs" ] && continue
                command_for "$name" "$op"
                [ ${#PREP[@]} -eq 0 ] || "${PREP[@]}"
                timed "${CMD[@]}"
                T[$name]+="$NS "; C[$name]+="$CPU "; M[$name]+="$KB "
                N[$name]=$(( ${N[$name]:-0} + 1 ))
                if [ ${#CHECK[@]} -eq 0 ]; then
                    OK[$name]=—
                elif "${CHECK[@]}"; then
                    OK[$name]=$(( ${OK[$name]:-0} + 1 ))
                else
                    OK[$name]=${OK[$name]:-0}
                    echo "$name $op on $mb MB did not do its job: $(head -c 300 "$work/err")" >&2
                fi
                if [ "$name" = kestrane-ini ]; then
                    k_ns=$NS; k_cpu=$CPU
                else
                    RW[$name]+="$(awk -v a="$k_ns" -v b="$NS" 'BEGIN {print a / b}') "
                    RC[$name]+="$(awk -v a="$k_cpu" -v b="$CPU" 'BEGIN {print (b > 0) ? a / b : "inf"}') "
                fi
            done
        done
        for name in "${names[@]}"; do
            [ -n "${T[$name]:-}" ] || continue
            label=$(label_of "$name" "$op")
            rw=—; rc=—
            if [ "$name" != kestrane-ini ]; then
                # shellcheck disable=SC2086
                rw=$(median ${RW[$name]}); rc=$(median ${RC[$name]})
            fi
            ok=${OK[$name]}; [ "$ok" = — ] || ok="$ok/${N[$name]}"
            # shellcheck disable=SC2086
            awk -v mb="$real_mb" -v op="$op" -v name="$label" -v t="$(median ${T[$name]})" \
                -v c="$(median ${C[$name]})" -v kb="$(median ${M[$name]})" -v rw="$rw" -v rc="$rc" -v ok="$ok" \
                -v small="$([ "$op" = small ] || [ "$op" = 1000 ] && echo 1 || echo 0)" \
                'function ratio(r) { return (r == "—" || r == "inf") ? r : sprintf("%.3f", r) }
                 BEGIN {printf "| %s | %s | %s | %.1f | %.0f | %.1f | %s | %s | %s |\n",
                        small ? "4 lines" : mb, op, name, t / 1e6, c, kb / 1024, ratio(rw), ratio(rc), ok}'
        done
        unset T C M RW RC OK N
    done
    [ "${KEEP:-0}" = 1 ] || rm -f "$ini" "$gitfile"
done
rm -f "$work/w.ini" "$work/w.gitconfig" "$work/copy.ini"
echo
echo "load after: $(uptime)"
