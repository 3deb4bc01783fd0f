#!/usr/bin/env bash
# Instructions per request of two builds of the program, case by case: a
# comparison that the machine's drift cannot blur, unlike requests per
# second. Each build's bench host runs under callgrind at logging "None";
# after a warm-up, its counters are zeroed, a fixed number of requests is
# made one after the other, and the count is read. Only the program's own
# instructions (its threads, the engine, the libraries) are counted, not the
# kernel's: compare system calls with strace. Scripts run in the pool's
# processes count only where the program waits for them.
#
#   bash bench/instructions.sh BUILD_BEFORE BUILD_AFTER
#
# Each BUILD is a build folder holding quorvel_bench_host (bench/run.sh's
# build-bench, say). Prints one line a case: both counts and after/before.
set -euo pipefail

BENCH_DIR=$(cd "$(dirname "$0")" && pwd)
REPO_DIR=$(dirname "$BENCH_DIR")
(($# == 2)) || { echo "usage: $0 BUILD_BEFORE BUILD_AFTER" >&2; exit 2; }
source "$BENCH_DIR/settings.sh"

bash "$REPO_DIR/scripts/install-deps.sh" valgrind

make_work_folder instructions
start_display

# Cases: fixture, requests counted, persistent connection (1) or not (0).
CASES=(
  "$FIXTURE_SMALL 400 0" "$FIXTURE_SMALL 400 1"
  "$FIXTURE_LARGE 100 0" "$FIXTURE_LARGE 100 1"
  "$FIXTURE_HELLO 400 0" "$FIXTURE_HELLO 400 1"
  "$FIXTURE_PAGE 200 0" "$FIXTURE_PAGE 200 1"
  "$FIXTURE_APP 100 0" "$FIXTURE_APP 100 1"
)

# count_build BUILD NAME: one "NAME fixture keep instructions" line a case.
count_build() {
  local name=$2 pid dump case fixture count keep total
  BENCH_HOST=$1/quorvel_bench_host
  RUN_UNDER=(valgrind --tool=callgrind --callgrind-out-file="$WORK/callgrind-$name.%p")
  start_quorvel 0
  pid=$SPAWNED_PID
  for case in "${CASES[@]}"; do
    read -r fixture count keep <<<"$case"
    python3 "$BENCH_DIR/sequential_client.py" "${SERVER_URL##*:}" "$fixture" 50 "$keep"
    callgrind_control --zero "$pid" >/dev/null 2>&1
    python3 "$BENCH_DIR/sequential_client.py" "${SERVER_URL##*:}" "$fixture" "$count" "$keep"
    callgrind_control --dump "$pid" >/dev/null 2>&1
    dump=$(ls -t "$WORK/callgrind-$name.$pid".* | head -1)
    total=$(awk '/^(summary|totals):/ { print $2; exit }' "$dump")
    rm -f "$dump"
    echo "$name $fixture $keep $((total / count))"
  done
  stop_pid "$pid"
}

{
  count_build "$(cd "$1" && pwd)" before
  count_build "$(cd "$2" && pwd)" after
} >"$WORK/counts.txt"

awk '
  { key = $2 " " ($3 ? "persistent" : "close"); n[$1, key] = $4; if (!(key in seen)) { seen[key] = 1; order[++k] = key } }
  END {
    printf "%-30s %14s %14s %8s\n", "case", "before", "after", "after/before"
    for (i = 1; i <= k; i++)
      printf "%-30s %14d %14d %8.3f\n", order[i], n["before", order[i]], n["after", order[i]], n["after", order[i]] / n["before", order[i]]
  }' "$WORK/counts.txt"
