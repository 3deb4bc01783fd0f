#!/usr/bin/env bash
# Benchmarks Quorvel+ against the servers a user would otherwise run on a
# workstation: PHP's built-in server (php -S) and nginx with php-fpm. Run as
# root on Debian 12: installs what is missing, makes a Release build, starts
# each server in turn on loopback (the real window under Xvfb for Quorvel+),
# runs wrk against it, and writes bench/results.md and bench/results.png.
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

load_before=$(load_average)

# measure_at_basic_too SERVER CASE PATH: for Quorvel+ at logging "None", the
# same case again on the second window, at logging "Basic", right after it:
# the two meet the machine in the same state (measured one after the other
# for minutes, a virtual machine's later cases can run slower).
measure_at_basic_too() {
  [[ $1 == quorvel && -n ${BASIC_URL:-} ]] || return 0
  local none_url=$SERVER_URL none_pids=("${SERVER_PIDS[@]}")
  SERVER_URL=$BASIC_URL
  SERVER_PIDS=("${BASIC_PIDS[@]}")
  measure quorvel-basic "$2" "$3"
  SERVER_URL=$none_url
  SERVER_PIDS=("${none_pids[@]}")
}

# measure_cases SERVER: every case against the server started last, each
# with a new connection per request and with persistent connections.
measure_cases() {
  local keep suffix
  for keep in 0 1; do
    suffix=
    ((keep)) && suffix=-keep
    WRK_PERSISTENT=$keep measure "$1" static-1k$suffix "$FIXTURE_SMALL"
    WRK_PERSISTENT=$keep measure_at_basic_too "$1" static-1k$suffix "$FIXTURE_SMALL"
    WRK_PERSISTENT=$keep measure "$1" static-1m$suffix "$FIXTURE_LARGE"
    WRK_PERSISTENT=$keep measure_ranges "$1" static-1m-ranges$suffix "$FIXTURE_LARGE"
    WRK_PERSISTENT=$keep measure_revalidation "$1" revalidate-1k$suffix "$FIXTURE_SMALL"
    WRK_PERSISTENT=$keep measure "$1" hello$suffix "$FIXTURE_HELLO"
    WRK_PERSISTENT=$keep measure_at_basic_too "$1" hello$suffix "$FIXTURE_HELLO"
    WRK_PERSISTENT=$keep measure "$1" page-50k$suffix "$FIXTURE_PAGE"
  done
  measure_with_slow_script "$1" slow-1k "$FIXTURE_SMALL"
  measure "$1" app "$FIXTURE_APP"
  record_opcache_status "$1"
}

record_memory_and_stop() { # SERVER
  printf '%s\t%s\n' "$1" "$(peak_memory_kib "${SERVER_PIDS[@]}")" >>"$MEMORY"
  stop_server
}

# measure_round: each server in turn, started afresh.
measure_round() {
  if wants quorvel; then
    echo "Quorvel+, logging None (and Basic, in a second window, beside some cases)"
    start_quorvel 1
    BASIC_URL=$SERVER_URL
    BASIC_PIDS=("${SERVER_PIDS[@]}")
    start_quorvel 0
    measure_cases quorvel
    record_memory_and_stop quorvel
    SERVER_PIDS=("${BASIC_PIDS[@]}")
    BASIC_URL=
    record_memory_and_stop quorvel-basic
  fi
  if wants php-builtin; then
    echo "php -S"
    start_php_builtin
    measure_cases php-builtin
    record_memory_and_stop php-builtin
  fi
  if wants nginx-fpm; then
    echo "nginx + php-fpm ($PHP_FPM_WORKERS workers)"
    start_nginx_fpm
    measure_cases nginx-fpm
    record_memory_and_stop nginx-fpm
  fi
}

for ((round = 1; round <= BENCH_ROUNDS; round++)); do
  ((BENCH_ROUNDS == 1)) || echo "Round $round of $BENCH_ROUNDS"
  measure_round
done

mkdir -p "$BENCH_OUTPUT_DIR"
{
  cat <<EOF
# Benchmark results

Taken $(date -u '+%Y-%m-%d %H:%M UTC') on $(nproc) cores ($(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)),
load average $load_before before the run (the benchmark itself then adds its own).
wrk: $BENCH_CONNECTIONS connections, $BENCH_THREADS thread(s), $BENCH_DURATION s per case after $BENCH_WARMUP s of warm-up;
$BENCH_ROUNDS round(s) over all servers, each figure the median of the rounds (memory: the highest);
each case once with "Connection: close" on every request, and once with persistent connections
(rows marked "persistent": wrk keeps its connections open). Quorvel+ at logging "None" unless the row says otherwise
(logging "Basic" in a second window, each case measured right after the same case at "None");
nginx without access log, php-fpm with $PHP_FPM_WORKERS static workers, php -S as started by a user.
Latencies exclude connection set-up (wrk times from the request's first byte). The slow script is
requested by one more client, again each time it ends, while wrk measures the static file.
Failed counts refused connections, time-outs and statuses other than 2xx/3xx. A server that
closes without a "connection: close" header makes wrk try the closed connection once more;
those read/write errors lose no request and are not counted.
Peak resident memory is VmHWM, summed over all processes of a server (for Quorvel+ it includes
the window toolkit and the PHP engine). "CPU idle before" is the share of the CPU that other work
left idle in the second before the case, the lowest of the rounds (100 on a quiet machine; each case waits up to
$BENCH_IDLE_WAIT s for 90 %).

EOF
  awk -v mode=report -f "$BENCH_DIR/median.awk" -f "$BENCH_DIR/report.awk" "$RESULTS" "$MEMORY" "$SKIPPED"
  echo
  awk -v classes=$((APP_MODULES * APP_SERVICES_PER_MODULE)) \
    -v page_bytes="$(expected_body "$WWW" "$FIXTURE_APP" | wc -c)" \
    -f "$BENCH_DIR/median.awk" -f "$BENCH_DIR/app-report.awk" "$RESULTS" "$MEMORY" "$OPCACHE"
} >"$BENCH_OUTPUT_DIR/results.md"

awk -v mode=chart -f "$BENCH_DIR/median.awk" -f "$BENCH_DIR/report.awk" "$RESULTS" "$MEMORY" "$SKIPPED" >"$WORK/chart.tsv"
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
