#!/usr/bin/env bash
# What the program's shape costs on this machine, in two cases. One thread
# per connection: the 1 KiB static case against Quorvel+ (logging "None"),
# against two servers that only accept, start a detached thread (a bare
# pthread, or a wxThread as the request workers use) and send the file read
# once at start, and against PHP's built-in server. The round trip to a
# script process: hello-world on persistent connections against Quorvel+,
# against a server that only relays each request's head to one of as many
# child processes as the pool has and sends a fixed answer once the child
# has answered (a thread per connection, no engine), and against PHP's
# built-in server. Prints, and writes to bench/floor.md, the requests per
# second and the CPU time each server spends per request (user and system,
# all its processes), each the median of the rounds.
#
# Environment: BENCH_ROUNDS (3), BENCH_DURATION (10), BENCH_WARMUP (2),
# BENCH_CONNECTIONS (8), BENCH_THREADS (1), BENCH_IDLE_WAIT (30),
# BENCH_OUTPUT_DIR (this folder), BUILD_DIR (build-bench in the repository).
set -euo pipefail

BENCH_DIR=$(cd "$(dirname "$0")" && pwd)
REPO_DIR=$(dirname "$BENCH_DIR")
BENCH_ROUNDS=${BENCH_ROUNDS:-3}
source "$BENCH_DIR/settings.sh"
FLOOR_SERVER=$BUILD_DIR/quorvel_floor_server
RELAY_FLOOR=$BUILD_DIR/quorvel_relay_floor

bash "$REPO_DIR/scripts/install-deps.sh" php8.2-cli wrk
build_release quorvel_bench_host quorvel_floor_server quorvel_relay_floor

make_work_folder floor

# start_floor MODE: the floor server with MODE "posix" or "wx".
start_floor() {
  local port log=$LOGS/floor-$1.log
  port=$(free_port)
  spawn "$log" "$FLOOR_SERVER" "$port" "$1" "$WWW/$FIXTURE_SMALL"
  SERVER_PIDS=("$SPAWNED_PID")
  SERVER_URL=http://127.0.0.1:$port
  wait_http "$SERVER_URL/$FIXTURE_SMALL" "$SPAWNED_PID" "$log"
}

# start_relay_floor: the relay floor server with as many children as the
# pool has processes.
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
  measure "Quorvel+" static-1k "$FIXTURE_SMALL"
  stop_server
  start_floor wx
  measure "accept + wxThread" static-1k "$FIXTURE_SMALL"
  stop_server
  start_floor posix
  measure "accept + pthread" static-1k "$FIXTURE_SMALL"
  stop_server
  start_php_builtin
  measure "php -S" static-1k "$FIXTURE_SMALL"
  measure_persistent "php -S" hello "$FIXTURE_HELLO"
  stop_server
  start_quorvel 0
  measure_persistent "Quorvel+" hello "$FIXTURE_HELLO"
  stop_server
  start_relay_floor
  measure_persistent "relay floor" hello "$FIXTURE_HELLO"
  stop_server
done

mkdir -p "$BENCH_OUTPUT_DIR"
{
  cat <<EOF
# What the program's shape costs

Taken $(date -u '+%Y-%m-%d %H:%M UTC') on $(nproc) cores ($(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)).
wrk with $BENCH_CONNECTIONS connections, $BENCH_DURATION s per server after $BENCH_WARMUP s of warm-up;
each figure the median of $BENCH_ROUNDS rounds. CPU per request is the user and system time of all
the server's threads and processes over the run, divided by the requests answered (wrk's own
share of the cores is not in it).

## One thread per connection

The 1 KiB static file with "Connection: close". "accept + wxThread" and "accept + pthread" are
bench/floor_server.cpp: a plain accept loop, a detached thread per connection with a
1 MiB stack, and the file read once at start; no window, no parsing, no file I/O per
request.

| Server | Req/s | CPU µs per request | Req/s ÷ php -S |
|---|--:|--:|--:|
EOF
  awk -F'\t' -v case_id=static-1k -v order="Quorvel+,accept + wxThread,accept + pthread,php -S" \
    -f "$BENCH_DIR/median.awk" -f "$BENCH_DIR/floor-report.awk" "$RESULTS"
  cat <<EOF

## The round trip to a script process

hello-world PHP on persistent connections. "relay floor" is bench/relay_floor.cpp: a thread per
connection that reads each request's head, lends one of $PHP_FPM_WORKERS child processes first come
first served, sends it the head over a socket pair and reads back an answer of the size a
hello-world script's is, then sends a fixed response. No window, no parsing, no engine: the
least the program costs for a script, before the script's own run.

| Server | Req/s | CPU µs per request | Req/s ÷ php -S |
|---|--:|--:|--:|
EOF
  awk -F'\t' -v case_id=hello-keep -v order="Quorvel+,relay floor,php -S" \
    -f "$BENCH_DIR/median.awk" -f "$BENCH_DIR/floor-report.awk" "$RESULTS"
} >"$BENCH_OUTPUT_DIR/floor.md"

echo
cat "$BENCH_OUTPUT_DIR/floor.md"
echo
echo "Written: $BENCH_OUTPUT_DIR/floor.md"
