#!/usr/bin/env bash
# Fails when a C++ file of the tree differs from what clang-format makes of it with the
# tree's .clang-format, listing those files and the command that formats them.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

format=${CLANG_FORMAT:-clang-format-14}
jobs=$(scripts/jobs.sh)
mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
mapfile -t unformatted < <(printf '%s\n' "${files[@]}" |
  xargs -P "$jobs" -I{} sh -c '"$1" --dry-run --Werror "$2" >/dev/null 2>&1 || echo "$2"' _ "$format" {} | sort)
if [ ${#unformatted[@]} -gt 0 ]; then
  echo "These files are not formatted by .clang-format:" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  echo "Format them with: $format -i ${unformatted[*]}" >&2
  exit 1
fi
echo "format: ${#files[@]} files follow .clang-format"
