#!/usr/bin/env bash
# What the CPU-bound script costs in the engine alone, one request at a time,
# with no client load, no scheduling between processes and no server around
# it: through the gateway library (quorvel_gateway_cost, as a serving process
# runs it) and in one php-fpm worker (asked over FastCGI by cgi-fcgi, one
# request after the other). Both use the engine's own INI files, opcode cache
# on. Each side's figure is the CPU time (user and system) of the process that
# ran the script, per request, request start and end included. Both run on
# the same core (on this virtual machine one core can be a quarter slower
# than the other for minutes), and the sides alternate every few seconds, so
# that both meet the machine in the same state.
#
# php-fpm's per-request time ÷ the library's is the ratio a machine whose
# cores are all busy with this script can give at most.
#
# Environment: BENCH_SIDE_SECONDS (2) seconds of each side of a pair,
# BENCH_PAIRS (20), BENCH_CORE (0) the core both sides run on,
# BENCH_OUTPUT_DIR, BUILD_DIR (build-bench in the repository).
set -euo pipefail

BENCH_DIR=$(cd "$(dirname "$0")" && pwd)
REPO_DIR=$(dirname "$BENCH_DIR")
BENCH_PAIRS=${BENCH_PAIRS:-20}
BENCH_SIDE_SECONDS=${BENCH_SIDE_SECONDS:-2}
BENCH_CORE=${BENCH_CORE:-0}
source "$BENCH_DIR/settings.sh"

bash "$REPO_DIR/scripts/install-deps.sh" php8.2-fpm libfcgi-bin
build_release quorvel_gateway_cost

make_work_folder engine-floor
SCRIPT=$WWW/$FIXTURE_CPU
# The script must be older than the cache's 2 s update protection to be kept.
touch -d '-1 minute' "$SCRIPT"

readonly MICROSECONDS_PER_TICK=$((1000000 / $(getconf CLK_TCK)))

# start_fpm_worker: php-fpm with one worker, moved to BENCH_CORE; leaves the
# worker's id in FPM_WORKER and its socket in FPM_SOCKET.
start_fpm_worker() {
  local dir=$WORK/fpm tries=0
  mkdir -p "$dir"
  spawn_fpm "$dir" 1
  FPM_SOCKET=$dir/php-fpm.sock
  FPM_WORKER=
  while [[ -z $FPM_WORKER || ! -S $FPM_SOCKET ]]; do
    ((tries++ < 100)) || { echo "php-fpm did not start: $(cat "$LOGS/php-fpm.log")" >&2; exit 1; }
    sleep 0.1
    FPM_WORKER=$(children_of "$SPAWNED_PID" | head -1)
  done
  taskset -pc "$BENCH_CORE" "$FPM_WORKER" >/dev/null
}

fpm_answer() {
  SCRIPT_FILENAME=$SCRIPT REQUEST_METHOD=GET cgi-fcgi -bind -connect "$FPM_SOCKET"
}
fpm_request() { fpm_answer >/dev/null; }

# fpm_cost SECONDS: requests one after the other for SECONDS, then prints the
# worker's CPU µs per request.
fpm_cost() {
  local before after requests=0 end=$((${EPOCHREALTIME/./} + $1 * 1000000))
  before=$(cpu_ticks "$FPM_WORKER")
  while ((${EPOCHREALTIME/./} < end)); do
    fpm_request
    requests=$((requests + 1))
  done
  after=$(cpu_ticks "$FPM_WORKER")
  awk -v us=$(((after - before) * MICROSECONDS_PER_TICK)) -v n=$requests 'BEGIN { printf "%.0f\n", us / n }'
}

library_cost() {
  taskset -c "$BENCH_CORE" "$BUILD_DIR/quorvel_gateway_cost" "$SCRIPT" "$1" | awk -F'\t' '{ printf "%.0f\n", $3 }'
}

start_fpm_worker
# The script's answer is its hash: anything else (an error page) would cost
# php-fpm far less than the script and make it look fast.
if ! fpm_answer | grep -qE '^[0-9a-f]{32}$'; then
  echo "php-fpm did not run $SCRIPT: $(fpm_answer | head -5)" >&2
  exit 1
fi
for ((i = 0; i < 20; i++)); do fpm_request; done

PAIRS=$WORK/pairs.tsv
: >"$PAIRS"
for ((pair = 1; pair <= BENCH_PAIRS; pair++)); do
  # Which side goes first turns each pair.
  if ((pair % 2)); then
    library=$(library_cost "$BENCH_SIDE_SECONDS")
    fpm=$(fpm_cost "$BENCH_SIDE_SECONDS")
  else
    fpm=$(fpm_cost "$BENCH_SIDE_SECONDS")
    library=$(library_cost "$BENCH_SIDE_SECONDS")
  fi
  printf '%s\t%s\t%s\n' "$pair" "$library" "$fpm" | tee -a "$PAIRS"
done

REPORT=$BENCH_OUTPUT_DIR/engine-floor.md
{
  echo "# The engine's own cost of the CPU-bound script"
  echo
  echo "Taken $(date -u '+%Y-%m-%d %H:%M UTC') on $(nproc) cores, load average $(cut -d' ' -f1 /proc/loadavg) after the run;"
  echo "\`bench/engine-floor.sh\`, $BENCH_PAIRS alternated pairs of $BENCH_SIDE_SECONDS s a side, both on core $BENCH_CORE."
  echo "CPU µs per request of the process that ran \`$FIXTURE_CPU\`, one request at a time."
  echo
  echo "| Pair | Gateway library | php-fpm worker | php-fpm ÷ library |"
  echo "|--:|--:|--:|--:|"
  awk -f "$BENCH_DIR/median.awk" -f "$BENCH_DIR/engine-floor-report.awk" "$PAIRS"
} >"$REPORT"
cat "$REPORT"
