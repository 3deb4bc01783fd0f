#!/usr/bin/env bash
# Benchmarks Quorvel+ against the servers a user would otherwise run on a
# workstation: PHP's built-in server (php -S) and nginx with php-fpm. Run as
# root on Debian 12: installs what is missing, makes a Release build, starts
# the servers on loopback (the real window under Xvfb for Quorvel+), runs wrk
# against each in turn, case by case, and writes bench/results.md and
# bench/results.png.
#
# Environment:
#   BENCH_DURATION     seconds of each measured case (10)
#   BENCH_WARMUP       seconds of unmeasured load before each case (2)
#   BENCH_CONNECTIONS  concurrent wrk connections (8)
#   BENCH_THREADS      wrk threads (1)
#   BENCH_IDLE_WAIT    longest wait, in seconds, for other work to calm down before a case (30)
#   BENCH_ROUNDS       rounds over all servers; the report takes the median of each figure (1)
#   BENCH_SERVERS      servers to measure ("quorvel php-builtin nginx-fpm")
#   BENCH_OUTPUT_DIR   where results.md and results.png go (this folder)
#   BUILD_DIR          the Release build folder (build-bench in the repository)
set -euo pipefail

BENCH_DIR=$(cd "$(dirname "$0")" && pwd)
REPO_DIR=$(dirname "$BENCH_DIR")
BENCH_SERVERS=${BENCH_SERVERS:-quorvel php-builtin nginx-fpm}
umask 022 # nginx's workers run as nobody and must read the fixtures
source "$BENCH_DIR/settings.sh"

wants() { [[ " $BENCH_SERVERS " == *" $1 "* ]]; }

load_average() { cut -d' ' -f1 /proc/loadavg; }

bash "$REPO_DIR/scripts/install-deps.sh" nginx php8.2-fpm php8.2-cli wrk gnuplot-nox

if wants quorvel; then
  build_release quorvel_bench_host
fi

make_work_folder bench
MEMORY=$WORK/memory.tsv
: >"$MEMORY"
OPCACHE=$WORK/opcache.tsv
: >"$OPCACHE"
STREAM=$WORK/stream.tsv
: >"$STREAM"

load_before=$(load_average)

# The servers of a round, all started before its first case and measured in
# this order case by case, so that the servers compared in a case meet the
# machine in the same state (a virtual machine's speed drifts over minutes).
# The address and top processes of each, by name; quorvel-basic is the
# second window, not in ROUND_SERVERS, measured right after quorvel in the
# cases that have a "Basic" row.
ROUND_SERVERS=()
declare -A URL_OF PIDS_OF

# keep_server NAME: files the server started last under NAME.
keep_server() {
  URL_OF[$1]=$SERVER_URL
  PIDS_OF[$1]="${SERVER_PIDS[*]}"
}

# use_server NAME: makes NAME the server that measure and stop_server act on.
use_server() {
  SERVER_URL=${URL_OF[$1]}
  read -r -a SERVER_PIDS <<<"${PIDS_OF[$1]}"
}

start_round_servers() {
  ROUND_SERVERS=()
  if wants quorvel; then
    echo "Quorvel+, logging None (and Basic, in a second window, beside some cases)"
    start_quorvel 1
    keep_server quorvel-basic
    start_quorvel 0
    keep_server quorvel
    ROUND_SERVERS+=(quorvel)
  fi
  if wants php-builtin; then
    echo "php -S"
    start_php_builtin
    keep_server php-builtin
    ROUND_SERVERS+=(php-builtin)
  fi
  if wants nginx-fpm; then
    echo "nginx + php-fpm ($PHP_FPM_WORKERS workers)"
    start_nginx_fpm
    keep_server nginx-fpm
    ROUND_SERVERS+=(nginx-fpm)
  fi
  # Each round takes the servers in another order, so that the machine's
  # drift within a case does not favour the same server in every round.
  ((${#ROUND_SERVERS[@]} > 0)) || return 0
  local shift=$(((round - 1) % ${#ROUND_SERVERS[@]}))
  ROUND_SERVERS=("${ROUND_SERVERS[@]:shift}" "${ROUND_SERVERS[@]:0:shift}")
  echo "Order of this round: ${ROUND_SERVERS[*]}"
}

# on_each_server HOW CASE PATH [basic]: HOW (measure, measure_ranges, ...)
# against each server of the round in turn; with "basic", Quorvel+'s
# second window right after its first.
on_each_server() {
  local server
  for server in "${ROUND_SERVERS[@]}"; do
    use_server "$server"
    "$1" "$server" "$2" "$3"
    if [[ $server == quorvel && ${4:-} == basic ]]; then
      use_server quorvel-basic
      "$1" quorvel-basic "$2" "$3"
    fi
  done
}

# measure_hello_cases SUFFIX: hello-world on each server of the round in
# turn, each followed at once, on the same server, by the cases held against
# it: at "Basic" without and then with one PHP warning a request (its
# message shown in the log), and, on persistent connections, the same
# script through a front controller. The ratios within a server then come
# from cases seconds apart: the machine's speed drifts by more than the
# margins at stake within minutes.
measure_hello_cases() {
  local server suffix=$1
  for server in "${ROUND_SERVERS[@]}"; do
    use_server "$server"
    measure "$server" "hello$suffix" "$FIXTURE_HELLO"
    if [[ $server == quorvel ]]; then
      use_server quorvel-basic
      measure quorvel-basic "hello$suffix" "$FIXTURE_HELLO"
      measure quorvel-basic "hello-warning$suffix" "$FIXTURE_HELLO_WARNING"
      use_server quorvel
    fi
    if ((WRK_PERSISTENT)); then
      measure "$server" routed-keep "$FIXTURE_ROUTED"
    fi
  done
}

# measure_cases: every case, each with a new connection per request and
# with persistent connections.
measure_cases() {
  local keep suffix server
  for keep in 0 1; do
    suffix=
    ((keep)) && suffix=-keep
    WRK_PERSISTENT=$keep on_each_server measure static-1k$suffix "$FIXTURE_SMALL" basic
    WRK_PERSISTENT=$keep on_each_server measure static-1m$suffix "$FIXTURE_LARGE"
    WRK_PERSISTENT=$keep on_each_server measure_ranges static-1m-ranges$suffix "$FIXTURE_LARGE"
    WRK_PERSISTENT=$keep on_each_server measure_revalidation revalidate-1k$suffix "$FIXTURE_SMALL"
    WRK_PERSISTENT=$keep measure_hello_cases "$suffix"
    WRK_PERSISTENT=$keep on_each_server measure page-50k$suffix "$FIXTURE_PAGE"
  done
  on_each_server measure_with_slow_script slow-1k "$FIXTURE_SMALL"
  # Scripts side by side: hello-world over kept connections while one more
  # client asks for a 1 s script again each time it ends; then a script that
  # keeps the processor busy for about 20 ms.
  SLOW_SCRIPT=$FIXTURE_SLOW_1S WRK_PERSISTENT=1 \
    on_each_server measure_with_slow_script mixed-hello-keep "$FIXTURE_HELLO"
  on_each_server measure cpu-20ms "$FIXTURE_CPU"
  on_each_server measure app "$FIXTURE_APP"
  for server in "${ROUND_SERVERS[@]}"; do
    use_server "$server"
    record_opcache_status "$server"
  done
}

# round_server_names: every server of the round, Quorvel+'s second window
# included.
round_server_names() {
  echo "${ROUND_SERVERS[@]}"
  if wants quorvel; then echo quorvel-basic; fi
}

# note_peak_memory: notes each server's peak memory over the round's cases.
note_peak_memory() {
  local server
  for server in $(round_server_names); do
    use_server "$server"
    printf '%s\t%s\n' "$server" "$(peak_memory_kib "${SERVER_PIDS[@]}")" >>"$MEMORY"
  done
}

# stop_round_servers: ends every server of the round.
stop_round_servers() {
  local server
  for server in $(round_server_names); do
    use_server "$server"
    stop_server
  done
}

measure_round() {
  start_round_servers
  measure_cases
  note_peak_memory
  # Last: it starts each process's peak memory again.
  on_each_server measure_stream_growth stream-300m "$FIXTURE_STREAM"
  stop_round_servers
}

for ((round = 1; round <= BENCH_ROUNDS; round++)); do
  ((BENCH_ROUNDS == 1)) || echo "Round $round of $BENCH_ROUNDS"
  measure_round
done

mkdir -p "$BENCH_OUTPUT_DIR"
pool_text="Quorvel+ not measured."
if wants quorvel; then
  pool_text="Quorvel+ with \"PHP processes\" at $PHP_FPM_WORKERS: $QUORVEL_PHP_PROCESSES processes found serving scripts under it."
fi
{
  cat <<EOF
# Benchmark results

Taken $(date -u '+%Y-%m-%d %H:%M UTC') on $(nproc) cores ($(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)),
load average $load_before before the run (the benchmark itself then adds its own).
wrk: $BENCH_CONNECTIONS connections, $BENCH_THREADS thread(s), $BENCH_DURATION s per case after $BENCH_WARMUP s of warm-up;
$BENCH_ROUNDS round(s) over all servers, each figure the median of the rounds (memory: the highest);
in a round all servers run, and each case is measured on every server in turn before the next case
(the first server of round 1 goes last in round 2, and so on), except that on each server the front
controller and the warning cases follow its hello-world case at once;
each case once with "Connection: close" on every request, and once with persistent connections
(rows marked "persistent": wrk keeps its connections open). Quorvel+ at logging "None" unless the row says otherwise
(logging "Basic" in a second window, each case measured right after the same case at "None");
nginx without access log, php-fpm with $PHP_FPM_WORKERS static workers, php -S as started by a user;
$pool_text
Latencies exclude connection set-up (wrk times from the request's first byte). The slow script
(2 s, or 1 s in the mixed load) is requested by one more client, again each time it ends, while wrk
measures the static file or the hello-world script.
Failed counts refused connections, time-outs and statuses other than 2xx/3xx. A server that
closes without a "connection: close" header makes wrk try the closed connection once more;
those read/write errors lose no request and are not counted.
Peak resident memory is VmHWM, summed over all processes of a server (for Quorvel+ the program
with the window toolkit, the pool's keeper and every process serving scripts; memory that forked
processes share counts once for each, as it does for php-fpm's workers). "CPU idle before" is the share of the CPU that other work
left idle in the second before the case, the lowest of the rounds (100 on a quiet machine; each case waits up to
$BENCH_IDLE_WAIT s for 90 %).

EOF
  awk -v mode=report -v stream_mib="$STREAM_MIB" -f "$BENCH_DIR/median.awk" -f "$BENCH_DIR/report.awk" \
    "$RESULTS" "$MEMORY" "$SKIPPED" "$STREAM"
  echo
  awk -v classes=$((APP_MODULES * APP_SERVICES_PER_MODULE)) \
    -v page_bytes="$(expected_body "$WWW" "$FIXTURE_APP" | wc -c)" \
    -f "$BENCH_DIR/median.awk" -f "$BENCH_DIR/app-report.awk" "$RESULTS" "$MEMORY" "$OPCACHE"
} >"$BENCH_OUTPUT_DIR/results.md"

awk -v mode=chart -f "$BENCH_DIR/median.awk" -f "$BENCH_DIR/report.awk" \
  "$RESULTS" "$MEMORY" "$SKIPPED" "$STREAM" >"$WORK/chart.tsv"
if grep -qv '^#' "$WORK/chart.tsv"; then # a case with a ratio to chart
  gnuplot -e "data='$WORK/chart.tsv'; output='$BENCH_OUTPUT_DIR/results.png'" "$BENCH_DIR/chart.gp"
  charted="and $BENCH_OUTPUT_DIR/results.png"
else
  rm -f "$BENCH_OUTPUT_DIR/results.png"
  charted="(no chart: no ratio of Quorvel+ to a peer was measured)"
fi

echo
cat "$BENCH_OUTPUT_DIR/results.md"
echo
echo "Written: $BENCH_OUTPUT_DIR/results.md $charted"
