#!/usr/bin/env bash
# A page that crashes its PHP process among ordinary ones: wrk asks for
# /hello.php over persistent connections, and for /segv.php every 500th
# request, against the same load without crashes. A crash should cost its
# own request only: the p99 latency with crashes stays within 2x of the one
# without (the crashing requests are 1 in 500, too few to make the p99).
#
#   bash bench/crash-mix.sh
#
# Runs `quorvelplus --serve` from $BUILD_DIR (build-bench, as run.sh makes
# it; build it first) at logging "none". Needs wrk.
#   BENCH_DURATION     seconds per measurement (10)
#   BENCH_CONNECTIONS  concurrent wrk connections (8)
#   BENCH_ROUNDS       measurements of each load, alternating (3)
#   CRASH_EVERY        one request in this many crashes (500)
set -euo pipefail
BENCH_DIR=$(cd "$(dirname "$0")" && pwd)
REPO_DIR=$(dirname "$BENCH_DIR")
BUILD_DIR=${BUILD_DIR:-$REPO_DIR/build-bench}
BENCH_DURATION=${BENCH_DURATION:-10}
BENCH_CONNECTIONS=${BENCH_CONNECTIONS:-8}
BENCH_ROUNDS=${BENCH_ROUNDS:-3}
CRASH_EVERY=${CRASH_EVERY:-500}
export BENCH_DIR

# shellcheck source=processes.sh
source "$BENCH_DIR/processes.sh"
trap stop_started EXIT

work=$(mktemp -d)
trap 'stop_started; rm -rf "$work"' EXIT
mkdir "$work/site"
printf '<?php echo "Hello, world!";\n' >"$work/site/hello.php"
# Ends its process at once, so that the cost measured is the crash's own
# (the answer, the process's replacement), not the work before it: a stack
# overflowed by recursion keeps its process busy for a few tenths of a
# second first.
printf '<?php posix_kill(getmypid(), SIGSEGV);\n' >"$work/site/segv.php"

spawn "$work/serve.log" "$BUILD_DIR/quorvelplus" --serve "$work/site" --port 0 --log none
server=$SPAWNED_PID
port=
for _ in $(seq 100); do
  port=$(sed -n 's|^Serving .* at http://localhost:\([0-9]*\)/.*|\1|p' "$work/serve.log")
  [[ -n $port ]] && break
  sleep 0.1
done
[[ -n $port ]] || { cat "$work/serve.log" >&2; exit 1; }
echo "PHP processes: $(pgrep -c -P "$(pgrep -P "$server" quorvelplus-php)")"

# measure CRASH_EVERY: prints "requests/s p50-us p99-us failures".
measure() {
  CRASH_EVERY=$1 wrk -t1 -c"$BENCH_CONNECTIONS" -d"$BENCH_DURATION"s \
    -s "$BENCH_DIR/wrk-crash-mix.lua" "http://127.0.0.1:$port/hello.php" |
    awk -F'\t' '/^RESULT/ { print $2, $3, $4, $5 }'
}

measure 0 >/dev/null # warm-up: the opcode cache, the processes
printf '%-14s %10s %8s %8s %9s\n' load req/s p50-us p99-us failures
for round in $(seq "$BENCH_ROUNDS"); do
  read -r rate p50 p99 failed < <(measure 0)
  printf '%-14s %10s %8s %8s %9s\n' "no crashes" "$rate" "$p50" "$p99" "$failed"
  read -r rate p50 p99 failed < <(measure "$CRASH_EVERY")
  printf '%-14s %10s %8s %8s %9s\n' "1 in $CRASH_EVERY" "$rate" "$p50" "$p99" "$failed"
done
