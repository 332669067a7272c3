#!/usr/bin/env bash
# Builds the Debian package kestrane_<version>_<arch>.deb in build/package from a
# release build, and checks it with lintian. Installs missing packages first.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/install-deps.sh

dir=build/package
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DKESTRANE_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" --parallel "$(scripts/jobs.sh)"
rm -f "$dir"/kestrane_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
deb=$(ls "$dir"/kestrane_*.deb)
lintian --allow-root "$deb"
echo "$deb"
