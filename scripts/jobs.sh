#!/usr/bin/env bash
# Prints how many jobs the scripts run at once: KESTRANE_JOBS, else every processor.
# The one setting for it; every script that builds or checks in parallel asks here.
set -euo pipefail
jobs=${KESTRANE_JOBS:-$(nproc)}
if ! [[ $jobs =~ ^[1-9][0-9]*$ ]]; then
  echo "KESTRANE_JOBS must be a positive whole number, not '$jobs'" >&2
  exit 1
fi
echo "$jobs"
