#!/usr/bin/env bash
# Runs the facade crash test for seeds FIRST_SEED.., KILLS lives ended per seed, JOBS at a time, in
# MODE (kill: SIGKILL; power: power cuts over the fault-injection layer; ioerror: I/O-error windows
# on the photo and database directories), from an empty root, an existing one, or both (odd seeds
# empty, even seeds existing). The output of a failed seed (its faults and every log line of its
# lives) is kept and named; the faults are summed by kind, with one seed that shows each.
# Usage: scripts/crash.sh SEEDS JOBS BUILD_DIR [FIRST_SEED] [KILLS] [MODE] [START]
set -u
seeds=${1:-100}
jobs=${2:-4}
build=${3:-build}
first=${4:-100}
kills=${5:-25}
mode=${6:-kill}
start=${7:-both}
binary="$build/tests/facade/facade_crash_test"
child="$build/tests/facade/facade_crash_child"
config="$(dirname "$0")/../tests/data/config/example.json"
if [ ! -x "$binary" ] || [ ! -x "$child" ]; then
  echo "crash: $binary or $child not built" >&2
  exit 2
fi
case "$mode" in kill | power | ioerror) ;; *) echo "crash: MODE must be kill, power or ioerror" >&2; exit 2 ;; esac
case "$start" in empty | existing | both) ;; *) echo "crash: START must be empty, existing or both" >&2; exit 2 ;; esac
logs=$(mktemp -d "${TMPDIR:-/tmp}/kelvora-crash.XXXXXX")
last=$((first + seeds - 1))
export KELVORA_TEST_LOG=1
# Lives may start without the post-processing service and meet the database locked by another
# connection (KELVORA_CRASH_SITUATIONS=0 plays the lives without them, as the suite does).
export KELVORA_CRASH_SITUATIONS=${KELVORA_CRASH_SITUATIONS:-1}
begin=$(date +%s)
seq "$first" "$last" | xargs -P "$jobs" -I{} sh -c '
  start=$5
  if [ "$start" = both ]; then start=$(( {} % 2 )); [ "$start" = 1 ] && start=empty || start=existing; fi
  timeout 900 "$0" "$1" "$2" {} "$3" "$4" "$start" > "$6/seed-{}.out" 2> "$6/seed-{}.log" && rm -f "$6/seed-{}.log" ||
   echo "seed {} FAILED"' "$binary" "$child" "$config" "$kills" "$mode" "$start" "$logs"
end=$(date +%s)
failed=$(ls "$logs" | grep -c '\.log$')
# "seed N (MODE, START): K lives killed of L, P photos published, F faults, A lives began without the
# post-processing service, H held the database's lock"
cat "$logs"/seed-*.out 2>/dev/null | awk -v secs=$((end - begin)) '
  { killed += $5; lives += $9; photos += $10; absent += $15; locked += $22 }
  END { printf "crash: %d lives killed of %d, %d photos published, %d s\n", killed, lives, photos, secs
        printf "crash: %d lives began without the post-processing service, %d held the database lock\n", absent, locked }'
# "seed S life L: fault KIND: SUBJECT WHAT"
if [ "$failed" -gt 0 ]; then
  grep -h '^seed [0-9]* life [0-9]*: fault ' "$logs"/seed-*.log | awk '
    { kind = $6; sub(":", "", kind); faults[kind]++; if (!((kind, $2) in seen)) { seen[kind, $2] = 1; seeds[kind]++ }
      if (!(kind in example)) example[kind] = $2 }
    END { for (kind in faults) printf "crash: fault %s: %d in %d seeds (seed %s)\n", kind, faults[kind], seeds[kind], example[kind] }' |
    sort
fi
echo "crash: $seeds seeds from $first, $kills lives each, $mode from $start roots, in $build: $failed failed (logs of failures in $logs)"
[ "$failed" -eq 0 ]
