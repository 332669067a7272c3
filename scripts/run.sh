#!/usr/bin/env bash
# Builds Kestrane (installing missing packages first) and starts the editor.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release --parallel "$(scripts/jobs.sh)" --target kestrane

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display found: Kestrane is a desktop program and needs one." >&2
  echo "Without a desktop, run it under a virtual display, for example:" >&2
  echo "  apt-get install xvfb && xvfb-run -a build/release/app/kestrane" >&2
  exit 1
fi
exec build/release/app/kestrane
