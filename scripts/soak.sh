#!/usr/bin/env bash
# Runs the seeded random scenario for seeds 1..SEEDS, JOBS at a time, each in its own process.
# Usage: scripts/soak.sh SEEDS JOBS BUILD_DIR [FIRST_SEED]
set -u
seeds=${1:-1000}
jobs=${2:-4}
build=${3:-build}
first=${4:-1}
binary="$build/tests/integration/random_scenario_test"
if [ ! -x "$binary" ]; then
  echo "soak: $binary not built" >&2
  exit 2
fi
logs=$(mktemp -d "${TMPDIR:-/tmp}/kelvora-soak.XXXXXX")
last=$((first + seeds - 1))
export KELVORA_TEST_LOG=1
seq "$first" "$last" | xargs -P "$jobs" -I{} sh -c \
  'timeout 300 "$0" {} > "$1/seed-{}.log" 2>&1 && rm -f "$1/seed-{}.log" || echo "seed {} FAILED"' "$binary" "$logs"
failed=$(ls "$logs" | wc -l)
echo "soak: $seeds seeds from $first in $build, $failed failed (logs of failures in $logs)"
[ "$failed" -eq 0 ]
