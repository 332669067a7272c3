#!/usr/bin/env bash
# Stress runs of the file layer, outside ctest: SIGKILL at random moments of atomic
# and in-place saves of a large file, and rounds of concurrent writers.
#
#   tools/ini-stress/ini-stress.sh INI_PROBE [KILL_TRIALS] [WRITER_ROUNDS] [KEYS] [MAX_DELAY_MS]
#
# Each kill comes after a random delay of up to MAX_DELAY_MS (default 1000) from the
# start of a process that saves the file over and over.
# Prints, per save path, how many kills left the old content, the new content, or
# anything else (corrupt), and leftover files; then the keys each writer round kept.
set -eu
probe=$(realpath "$1")
trials=${2:-200}
rounds=${3:-3}
keys=${4:-200000}
max_delay=${5:-1000}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CACHE_HOME="$work/cache"
mkdir -m 700 "$XDG_CACHE_HOME"
cd "$work"

# A file of about 20 bytes a key, and its contents once k is A and once B.
{ echo "[BIG]"; echo "k=O"; seq 1 "$keys" | sed 's/.*/key&=value &/'; echo "[TAIL]"; echo "end=0"; } > old.ini
cp old.ini a.ini; printf 'set BIG k A\n' > a.txt; "$probe" a.txt a.ini >/dev/null
cp old.ini b.ini; printf 'set BIG k B\n' > b.txt; "$probe" b.txt b.ini >/dev/null
sum_old=$(sha256sum < old.ini); sum_a=$(sha256sum < a.ini); sum_b=$(sha256sum < b.ini)
{ echo "quiet 1"; for i in $(seq 1 300); do echo "set BIG k A"; echo "set BIG k B"; done; } > saves.txt
printf 'quiet 1\nsections\n' > read.txt
printf 'quiet 1\nset TAIL end 1\n' > tail.txt
echo "file: $(stat -c %s old.ini) bytes, $keys keys; $trials kills per path"

for path in atomic in-place; do
  old=0 new=0 corrupt=0 leftovers=0 journals=0 after_save=0
  for t in $(seq 1 "$trials"); do
    mkdir -p d; rm -f d/* d/.[!.]* 2>/dev/null || true
    cp old.ini d/f.ini
    if [ "$path" = in-place ]; then ln d/f.ini d/other.ini; fi   # a hard link: in place
    "$probe" saves.txt d/f.ini >/dev/null 2>&1 & pid=$!
    delay=$(( (RANDOM * 32768 + RANDOM) % max_delay ))
    sleep "$((delay / 1000)).$(printf '%03d' $((delay % 1000)))"
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    journals=$((journals + $(ls "$XDG_CACHE_HOME/kestrane" 2>/dev/null | wc -l)))
    "$probe" read.txt d/f.ini >/dev/null 2>&1 || true   # the next read rolls back
    s=$(sha256sum < d/f.ini)
    if [ "$s" = "$sum_old" ]; then old=$((old + 1))
    elif [ "$s" = "$sum_a" ] || [ "$s" = "$sum_b" ]; then new=$((new + 1))
    else corrupt=$((corrupt + 1)); fi
    extra=$(ls -A d | grep -vxE 'f.ini|other.ini' | wc -l)
    leftovers=$((leftovers + extra))
    # What a kill between linking the new file in and renaming it leaves, the next
    # save of the file removes.
    if [ "$extra" -gt 0 ]; then
      "$probe" tail.txt d/f.ini >/dev/null 2>&1 || true
      after_save=$((after_save + $(ls -A d | grep -vxE 'f.ini|other.ini' | wc -l)))
    fi
  done
  left=$(ls -A "$XDG_CACHE_HOME/kestrane" 2>/dev/null | wc -l)
  echo "$path: trials $trials, old $old, new $new, corrupt $corrupt, leftover files $leftovers" \
       "(after the next save $after_save), journals found after a kill $journals," \
       "journals left after the next read $left"
done

for r in $(seq 1 "$rounds"); do
  printf '[S]\n' > w.ini
  pids=()
  for w in $(seq 1 8); do
    { echo "quiet 1"; for n in $(seq 1 200); do echo "set S p${w}_$n v"; done; } > "w$w.txt"
    "$probe" "w$w.txt" w.ini >/dev/null 2>&1 & pids+=($!)
  done
  fails=0
  for p in "${pids[@]}"; do wait "$p" || fails=$((fails + 1)); done
  kept=$(grep -c '^p[0-9]*_[0-9]*=v$' w.ini || true)
  echo "writers round $r: $kept of 1600 keys kept, $fails writers failed"
done
