#!/usr/bin/env bash
# What handing each request to another process costs on this machine, the
# way the program hands scripts to its pool. Measures hello-world on
# persistent connections against Quorvel+ (logging "None"), against a server
# that only relays each request's head to one of as many child processes as
# the pool has and sends back a fixed answer (bench/relay_floor.cpp: a thread
# per connection, no engine), and against PHP's built-in server. Prints, and
# writes to bench/relay-floor.md, the requests per second and the CPU time
# each server spends per request (user and system, all its processes), each
# the median of the rounds.
#
# Environment: as floor.sh.
set -euo pipefail

BENCH_DIR=$(cd "$(dirname "$0")" && pwd)
REPO_DIR=$(dirname "$BENCH_DIR")
BENCH_ROUNDS=${BENCH_ROUNDS:-3}
source "$BENCH_DIR/settings.sh"
RELAY_FLOOR=$BUILD_DIR/quorvel_relay_floor

bash "$REPO_DIR/scripts/install-deps.sh" php8.2-cli wrk
build_release quorvel_bench_host quorvel_relay_floor

make_work_folder relay-floor

start_relay_floor() {
  local port log=$LOGS/relay-floor.log
  port=$(free_port)
  spawn "$log" "$RELAY_FLOOR" "$port" "$PHP_FPM_WORKERS"
  SERVER_PIDS=("$SPAWNED_PID")
  SERVER_URL=http://127.0.0.1:$port
  wait_http "$SERVER_URL/$FIXTURE_HELLO" "$SPAWNED_PID" "$log"
}

for ((round = 1; round <= BENCH_ROUNDS; round++)); do
  echo "Round $round of $BENCH_ROUNDS"
  start_quorvel 0
  measure_persistent "Quorvel+" hello "$FIXTURE_HELLO"
  stop_server
  start_relay_floor
  measure_persistent "relay floor" hello "$FIXTURE_HELLO"
  stop_server
  start_php_builtin
  measure_persistent "php -S" hello "$FIXTURE_HELLO"
  stop_server
done

mkdir -p "$BENCH_OUTPUT_DIR"
{
  cat <<EOF
# What the round trip to a script process costs

Taken $(date -u '+%Y-%m-%d %H:%M UTC') on $(nproc) cores ($(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)).
hello-world PHP on persistent connections, wrk with $BENCH_CONNECTIONS connections,
$BENCH_DURATION s per server after $BENCH_WARMUP s of warm-up; each figure the median of $BENCH_ROUNDS rounds.
CPU per request is the user and system time of all the server's processes over the run,
divided by the requests answered (wrk's own share of the two cores is not in it).
"relay floor" is bench/relay_floor.cpp: a thread per connection that reads each request's
head, lends one of $PHP_FPM_WORKERS child processes first come first served, sends it the head over
a socket pair and reads back an answer of the size a hello-world script's is, then sends a
fixed response. No window, no parsing, no engine: the least the program's shape costs.

| Server | Req/s | CPU µs per request | Req/s ÷ php -S |
|---|--:|--:|--:|
EOF
  awk -F'\t' -v order="Quorvel+,relay floor,php -S" -f "$BENCH_DIR/median.awk" -f "$BENCH_DIR/floor-report.awk" "$RESULTS"
} >"$BENCH_OUTPUT_DIR/relay-floor.md"

echo
cat "$BENCH_OUTPUT_DIR/relay-floor.md"
echo
echo "Written: $BENCH_OUTPUT_DIR/relay-floor.md"
