#!/usr/bin/env bash
# Runs the facade crash test for seeds FIRST_SEED.., KILLS lives killed per seed, JOBS at a time.
# Usage: scripts/crash.sh SEEDS JOBS BUILD_DIR [FIRST_SEED] [KILLS]
set -u
seeds=${1:-100}
jobs=${2:-4}
build=${3:-build}
first=${4:-100}
kills=${5:-25}
binary="$build/tests/facade/facade_crash_test"
child="$build/tests/facade/facade_crash_child"
config="$(dirname "$0")/../tests/data/config/example.json"
if [ ! -x "$binary" ] || [ ! -x "$child" ]; then
  echo "crash: $binary or $child not built" >&2
  exit 2
fi
last=$((first + seeds - 1))
failed=$(seq "$first" "$last" | xargs -P "$jobs" -I{} sh -c \
  'timeout 600 "$0" "$1" "$2" {} "$3" > /dev/null 2>&1 || echo "seed {} FAILED"' "$binary" "$child" "$config" "$kills" |
  tee /dev/stderr | grep -c FAILED)
echo "crash: $seeds seeds from $first, $kills kills each, in $build: $failed failed"
[ "$failed" -eq 0 ]
