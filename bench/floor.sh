#!/usr/bin/env bash
# What one thread per connection costs on this machine. Measures the 1 KiB
# static case against Quorvel+ (logging "None"), against two servers that only
# accept, start a detached thread (a bare pthread, or a wxThread as the
# request workers use) and send the file read once at start, and against PHP's
# built-in server. Prints, and writes to bench/floor.md, the requests per
# second and the CPU time each server spends per request (user and system,
# all its threads), each the median of the rounds.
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

bash "$REPO_DIR/scripts/install-deps.sh" php8.2-cli wrk
build_release quorvel_bench_host quorvel_floor_server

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
  stop_server
done

mkdir -p "$BENCH_OUTPUT_DIR"
{
  cat <<EOF
# What one thread per connection costs

Taken $(date -u '+%Y-%m-%d %H:%M UTC') on $(nproc) cores ($(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)).
The 1 KiB static file, wrk with $BENCH_CONNECTIONS connections and "Connection: close",
$BENCH_DURATION s per server after $BENCH_WARMUP s of warm-up; each figure the median of $BENCH_ROUNDS rounds.
CPU per request is the user and system time of all the server's threads over the run,
divided by the requests answered. "accept + wxThread" and "accept + pthread" are
bench/floor_server.cpp: a plain accept loop, a detached thread per connection with a
1 MiB stack, and the file read once at start; no window, no parsing, no file I/O per
request.

| Server | Req/s | CPU µs per request | Req/s ÷ php -S |
|---|--:|--:|--:|
EOF
  awk -F'\t' -f "$BENCH_DIR/median.awk" -f "$BENCH_DIR/floor-report.awk" "$RESULTS"
} >"$BENCH_OUTPUT_DIR/floor.md"

echo
cat "$BENCH_OUTPUT_DIR/floor.md"
echo
echo "Written: $BENCH_OUTPUT_DIR/floor.md"
