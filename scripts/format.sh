#!/usr/bin/env bash
# Formats the C++ sources tracked by git with the house style (.clang-format), or with "check"
# lists the files that are not formatted and fails. Hand-laid tables of cases sit between
# "// clang-format off" and "// clang-format on".
# Usage: scripts/format.sh [check]
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = "check" ]; then
  bad=()
  for f in "${files[@]}"; do
    clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || bad+=("$f")
  done
  if [ ${#bad[@]} -ne 0 ]; then
    printf 'not formatted (run make format): %s\n' "${bad[@]}" >&2
    exit 1
  fi
  echo "format: ${#files[@]} files formatted"
else
  clang-format -i "${files[@]}"
fi
