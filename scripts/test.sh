#!/usr/bin/env bash
# The test command, in two tiers. Installs missing packages first.
#
#   scripts/test.sh        the full gate: checks the format, builds Kestrane, checks the
#                          names, runs every test twice (a release build, then one with
#                          AddressSanitizer and UndefinedBehaviorSanitizer), then builds
#                          the fuzzers with clang and runs each over its seed corpus
#   scripts/test.sh quick  for daily work: the format, the release build, the names,
#                          then the tests labelled unit (ctest -L unit)
#
#   KESTRANE_WERROR=ON     warnings are errors (CI sets it)
#   KESTRANE_FUZZ_SECONDS  how long each fuzzer runs (default 10; 0 skips the fuzzers)
#   KESTRANE_JOBS          jobs at once for every build and check (default: every processor)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

tier=${1:-full}
case $tier in
  full | quick) ;;
  *) echo "usage: scripts/test.sh [quick]" >&2; exit 2 ;;
esac

scripts/install-deps.sh

echo "== format"
scripts/check-format.sh

werror=${KESTRANE_WERROR:-OFF}
fuzz_seconds=${KESTRANE_FUZZ_SECONDS:-10}
jobs=$(scripts/jobs.sh)

configure_build() {  # folder, extra cmake arguments...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DKESTRANE_WERROR="$werror" "$@" >/dev/null
  cmake --build "$dir" --parallel "$jobs"
}

run_tests() {  # folder, extra ctest arguments...
  local dir=$1; shift
  ctest --test-dir "$dir" --output-on-failure --parallel "$jobs" "$@"
}

echo "== release build"
configure_build build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_EXPORT_COMPILE_COMMANDS=ON

echo "== naming"
scripts/check-naming.sh build/release

if [ "$tier" = quick ]; then
  echo "== release tests, label unit"
  run_tests build/release -L '^unit$'
  exit 0
fi

echo "== release tests"
run_tests build/release

echo "== sanitizer build and tests (ASan + UBSan)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
configure_build build/sanitize -DCMAKE_BUILD_TYPE=Debug -DKESTRANE_SANITIZE=ON -DKESTRANE_BUILD_BENCH=OFF
run_tests build/sanitize

if [ "$fuzz_seconds" -gt 0 ]; then
  echo "== fuzzers (clang), each over its seed corpus for ${fuzz_seconds} s"
  cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
    -DKESTRANE_WERROR="$werror" -DKESTRANE_BUILD_FUZZ=ON -DBUILD_TESTING=OFF -DKESTRANE_BUILD_BENCH=OFF >/dev/null
  cmake --build build/fuzz --parallel "$jobs" --target fuzz_profile fuzz_edits fuzz_versionres
  scripts/check-naming.sh build/fuzz fuzz
  for name in profile edits versionres; do
    # New inputs go to a scratch folder; the seeds in the tree are only read.
    scratch=$(mktemp -d)
    build/fuzz/fuzz/fuzz_$name -max_total_time="$fuzz_seconds" -print_final_stats=1 \
      "$scratch" "fuzz/corpus/$name"
    rm -rf "$scratch"
  done
fi
