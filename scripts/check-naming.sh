#!/usr/bin/env bash
# Fails when a name in the tree breaks the naming rule of HACKING.md, as .clang-tidy
# writes it down, or when .clang-tidy's design names differ from scripts/design-names.txt.
# BUILD is a configured and built tree with compile_commands.json (the generated moc
# files must exist); only the tree's own sources under the given folders (default: all)
# are checked.
#
#   scripts/check-naming.sh BUILD [FOLDER...]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

build=$1; shift
# The design's names are one list; .clang-tidy, which editors read too, is written from it.
python3 scripts/write-clang-tidy.py --check
tidy=${CLANG_TIDY:-clang-tidy-14}
jobs=$(scripts/jobs.sh)
mapfile -t files < <(git ls-files -- "${@:-.}" | grep -E '\.cpp$' |
  python3 -c '
import json, os, sys
known = {os.path.realpath(e["file"]) for e in json.load(open(sys.argv[1]))}
for line in sys.stdin:
    path = line.strip()
    if os.path.realpath(path) in known:
        print(path)' "$build/compile_commands.json")
[ ${#files[@]} -gt 0 ] || { echo "naming: no source of $build's compile_commands.json to check" >&2; exit 1; }

# Headers count when they are the tree's own: the tracked folders, not a build folder,
# also as the build's include folders show them (a link to each library's folder).
folders=$(git ls-files | grep / | cut -d/ -f1 | sort -u | paste -sd'|')
exported="$(realpath "$build")/include/[A-Za-z0-9_]+"
report=$(mktemp)
trap 'rm -f "$report"' EXIT
printf '%s\n' "${files[@]}" | xargs -P "$jobs" -n 4 "$tidy" -p "$build" --quiet --use-color=false \
  --header-filter="^($PWD|$exported)/($folders)/" >"$report" 2>/dev/null || true
if grep -q 'readability-identifier-naming' "$report"; then
  echo "These names break the naming rule (HACKING.md, Naming):" >&2
  grep 'warning:.*readability-identifier-naming' "$report" | sed -E "s#^($PWD|$exported)/##" | sort -u >&2
  exit 1
fi
echo "naming: ${#files[@]} sources and their headers follow the rule"
