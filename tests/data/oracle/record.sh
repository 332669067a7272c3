#!/usr/bin/env bash
# Records the profile oracle's answers (Wine) for the scripts here: NAME.txt -> NAME.out.
# Needs the oracle tools (ORACLE_DIR, default the shared/tools/profile-oracle folder beside
# the checkout); each
# script runs on its own fresh file under $TMPDIR. *-nonroot scripts run as "nobody".
# Usage: record.sh [NAME.txt ...]   (default: all)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
oracle="${ORACLE_DIR:-$here/../../../../shared/tools/profile-oracle}"
work="${TMPDIR:-/tmp}/kestrane-oracle-record"
mkdir -p "$work"
if [ $# -eq 0 ]; then set -- "$here"/*.txt; fi
for c in "$@"; do
    name="$(basename "$c" .txt)"
    rm -rf "${work:?}/$name"; mkdir -p "$work/$name"
    if [[ "$name" == *-nonroot ]]; then
        "$oracle/run-nonroot.sh" "$c" > "$here/$name.out"
    else
        "$oracle/run.sh" "$c" "$work/$name/test.ini" > "$here/$name.out"
    fi
    echo "$name: $(grep -c '^>' "$here/$name.out") operations" >&2
done
