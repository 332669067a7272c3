#!/usr/bin/env bash
# Checks the format, builds Kestrane and runs every test twice: once as a release build, once with
# AddressSanitizer and UndefinedBehaviorSanitizer; then builds the fuzzers with clang
# and runs each over its seed corpus for a few seconds. Installs missing packages first.
#
#   KESTRANE_WERROR=ON     warnings are errors (CI sets it)
#   KESTRANE_FUZZ_SECONDS  how long each fuzzer runs (default 10; 0 skips the fuzzers)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/install-deps.sh

echo "== format"
scripts/check-format.sh

werror=${KESTRANE_WERROR:-OFF}
fuzz_seconds=${KESTRANE_FUZZ_SECONDS:-10}
jobs=$(nproc)

configure_build_test() {  # folder, extra cmake arguments...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DKESTRANE_WERROR="$werror" "$@" >/dev/null
  cmake --build "$dir" --parallel "$jobs"
  ctest --test-dir "$dir" --output-on-failure --parallel "$jobs"
}

echo "== release build and tests"
configure_build_test build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_EXPORT_COMPILE_COMMANDS=ON

echo "== naming"
scripts/check-naming.sh build/release

echo "== sanitizer build and tests (ASan + UBSan)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
configure_build_test build/sanitize -DCMAKE_BUILD_TYPE=Debug -DKESTRANE_SANITIZE=ON \
  -DKESTRANE_BUILD_BENCH=OFF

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
