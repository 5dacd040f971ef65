#!/usr/bin/env bash
# Runs the facade crash test for seeds FIRST_SEED.., KILLS lives killed per seed, JOBS at a time.
# The output of a failed seed (its faults and every log line of its lives) is kept and named.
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
logs=$(mktemp -d "${TMPDIR:-/tmp}/kelvora-crash.XXXXXX")
last=$((first + seeds - 1))
export KELVORA_TEST_LOG=1
start=$(date +%s)
seq "$first" "$last" | xargs -P "$jobs" -I{} sh -c \
  'timeout 900 "$0" "$1" "$2" {} "$3" > "$4/seed-{}.out" 2> "$4/seed-{}.log" && rm -f "$4/seed-{}.log" ||
   echo "seed {} FAILED"' "$binary" "$child" "$config" "$kills" "$logs"
end=$(date +%s)
failed=$(ls "$logs" | grep -c '\.log$')
# "seed N: K lives killed of L, P photos published, F faults"
cat "$logs"/seed-*.out 2>/dev/null | awk -v seeds="$seeds" -v secs=$((end - start)) '
  { killed += $3; lives += $7; photos += $8 }
  END { printf "crash: %d lives killed of %d, %d photos published, %d s\n", killed, lives, photos, secs }'
echo "crash: $seeds seeds from $first, $kills kills each, in $build: $failed failed (logs of failures in $logs)"
[ "$failed" -eq 0 ]
