# Sourced by run.sh and floor.sh. Runs wrk against the server at $SERVER_URL
# and appends one line per case to $RESULTS:
#   server, case, req/s, median µs, p99 µs, failures, read/write errors, requests,
#   CPU idle % just before the case (what other work on the machine left),
#   CPU µs the server (all its processes and threads) spent per request
# A case whose answer is wrong is not measured; it is noted in $SKIPPED.

# A request stalled behind the slow script must count as slow, not as lost.
readonly WRK_TIMEOUT=10s
readonly CHECK_TIMEOUT_SECONDS=10
# Before a case, wait up to BENCH_IDLE_WAIT seconds for other work on the
# machine to leave at least this share of the CPU idle.
readonly QUIET_IDLE_PERCENT=90

# wait_for_quiet: prints the CPU idle share of the last second once it is
# QUIET_IDLE_PERCENT or more, or when the wait is over.
wait_for_quiet() {
  local idle waited=0
  idle=$(cpu_idle_percent 1)
  while ((idle < QUIET_IDLE_PERCENT && waited < BENCH_IDLE_WAIT)); do
    idle=$(cpu_idle_percent 1)
    waited=$((waited + 1))
  done
  echo "$idle"
}

# Each request on a new connection ("Connection: close"), unless a case is
# measured with persistent connections (WRK_PERSISTENT=1, measure_persistent).
# WRK_SCRIPT: the wrk script of the case (it prints the summary line);
# WRK_HEADERS: extra request headers, one "Name: value" each.
WRK_PERSISTENT=0
WRK_SCRIPT=$BENCH_DIR/wrk-summary.lua
WRK_HEADERS=()

wrk_run() { # SECONDS URL
  local headers=() h
  ((WRK_PERSISTENT)) || headers=(--header 'Connection: close')
  for h in "${WRK_HEADERS[@]}"; do headers+=(--header "$h"); done
  wrk --threads "$BENCH_THREADS" --connections "$BENCH_CONNECTIONS" \
    --duration "$1s" --timeout "$WRK_TIMEOUT" "${headers[@]}" \
    --script "$WRK_SCRIPT" "$2"
}

# answers_right SERVER CASE PATH: true when the server sends the expected
# content for PATH; otherwise notes the case in $SKIPPED.
answers_right() {
  if cmp -s <(curl --silent --max-time "$CHECK_TIMEOUT_SECONDS" "$SERVER_URL/$3") \
            <(expected_body "$WWW" "$3"); then
    return 0
  fi
  not_measured "$1" "$2" "$3" "the answer to /$3 is not the expected content"
  return 1
}

# not_measured SERVER CASE PATH WHY: notes a case whose answer is wrong.
not_measured() {
  echo "  $1 $2: not measured, $4" >&2
  printf '%s\t%s\t%s\n' "$1" "$2" "/$3" >>"$SKIPPED"
}

# measure SERVER CASE PATH: checks the answer, then a warm-up run and the
# measured run.
measure() {
  answers_right "$1" "$2" "$3" || return 0
  measure_checked "$@"
}

# measure_ranges SERVER CASE PATH: PATH (the 1 MiB fixture) in 64 KiB
# ranges, each request the next range; checked on one range first.
measure_ranges() {
  local got
  got=$(curl --silent --max-time "$CHECK_TIMEOUT_SECONDS" --range 65536-131071 \
    --write-out '%{http_code}' --output "$WORK/range.bin" "$SERVER_URL/$3")
  if [[ $got != 206 ]] || ! cmp -s "$WORK/range.bin" \
       <(expected_body "$WWW" "$3" | tail -c +65537 | head -c 65536); then
    not_measured "$1" "$2" "$3" "the answer to a range of /$3 is not a 206 with those bytes"
    return 0
  fi
  WRK_SCRIPT=$BENCH_DIR/wrk-ranges.lua measure_checked "$@"
}

# measure_revalidation SERVER CASE PATH: PATH asked again with the entity tag
# the server gave for it, as a browser does on reload: 304, no content.
measure_revalidation() {
  local tag got
  tag=$(curl --silent --max-time "$CHECK_TIMEOUT_SECONDS" --head "$SERVER_URL/$3" |
    awk 'tolower($1) == "etag:" { sub(/\r$/, ""); sub(/^[^:]*: */, ""); print }')
  got=$(curl --silent --max-time "$CHECK_TIMEOUT_SECONDS" --header "If-None-Match: $tag" \
    --write-out '%{http_code}' --output /dev/null "$SERVER_URL/$3")
  if [[ -z $tag || $got != 304 ]]; then
    not_measured "$1" "$2" "$3" "/$3 gives no entity tag that a request can match (304)"
    return 0
  fi
  local WRK_HEADERS=("If-None-Match: $tag")
  measure_checked "$@"
}

# measure_checked SERVER CASE PATH: the warm-up run and the measured run.
measure_checked() {
  local server=$1 case=$2 url=$SERVER_URL/$3 line idle ticks_before ticks_after
  idle=$(wait_for_quiet)
  if ((BENCH_WARMUP > 0)); then
    wrk_run "$BENCH_WARMUP" "$url" >/dev/null
  fi
  ticks_before=$(cpu_ticks "${SERVER_PIDS[@]}")
  line=$(wrk_run "$BENCH_DURATION" "$url" | grep '^RESULT') || {
    echo "error: wrk gave no result for $url" >&2
    return 1
  }
  ticks_after=$(cpu_ticks "${SERVER_PIDS[@]}")
  line=$(awk -F"\t" -v idle="$idle" -v ticks=$((ticks_after - ticks_before)) -v hz="$(getconf CLK_TCK)" '{
    printf "%s\t%s\t%s\t%s\t%s\t%s\t%s\t%.1f\n", $2, $3, $4, $5, $6, $7, idle,
      ($7 > 0 ? ticks / hz * 1e6 / $7 : 0)
  }' <<<"$line")
  printf '%s\t%s\t%s\n' "$server" "$case" "$line" >>"$RESULTS"
  awk -F"\t" -v server="$server" -v case_id="$case" '{
    printf "  %-14s %-12s %9.0f req/s  p50 %7.2f ms  p99 %8.2f ms  failed %d  read/write errors %d  CPU %6.1f us/request  idle before %d%%\n",
      server, case_id, $1, $2 / 1000, $3 / 1000, $4, $5, $8, $7
  }' <<<"$line"
}

# measure_persistent SERVER CASE PATH: the same with wrk keeping its
# connections open; the case is recorded as CASE-keep.
measure_persistent() {
  WRK_PERSISTENT=1 measure "$1" "$2-keep" "$3"
}

# measure_with_slow_script SERVER CASE PATH: measure while the script
# SLOW_SCRIPT (the sleep-2s one unless set) runs, requested by one more
# client again each time it ends, so one is always running.
measure_with_slow_script() {
  local sleeper slow=${SLOW_SCRIPT:-$FIXTURE_SLOW}
  answers_right "$1" "$2" "$slow" || return 0
  spawn "$LOGS/slow-script.log" curl --silent --header 'Connection: close' \
    "$SERVER_URL/$slow?run=[1-100000]"
  sleeper=$SPAWNED_PID
  sleep 0.5 # let the first script start before the measurement does
  measure "$@"
  stop_pid "$sleeper"
}

# record_opcache_status SERVER: appends to $OPCACHE what the server's own
# opcode cache reports (on or off, scripts held, hits).
record_opcache_status() {
  local status
  status=$(curl --silent --max-time "$CHECK_TIMEOUT_SECONDS" "$SERVER_URL/$FIXTURE_OPCACHE") || status=""
  [[ $status =~ ^(on|off)$'\t'[0-9]+$'\t'[0-9]+$ ]] || status=$'unknown\t0\t0'
  printf '%s\t%s\n' "$1" "$status" >>"$OPCACHE"
  echo "  $1 opcode cache: ${status%%$'\t'*}"
}

# The streamed answer's size, in MiB.
readonly STREAM_MIB=300
readonly STREAM_TIMEOUT_SECONDS=300

# measure_stream_growth SERVER CASE PATH: how much the server's processes
# grow while PATH sends STREAM_MIB MiB to a client that reads it as it comes:
# each process's peak resident memory during the answer less what it held
# before, summed over them all. Appends server, case and the growth in KiB
# to $STREAM.
measure_stream_growth() {
  local server=$1 case=$2 url=$SERVER_URL/$3 before after bytes
  # Compiled and run once before, so that only the answer's size counts.
  curl --silent --output /dev/null --max-time "$CHECK_TIMEOUT_SECONDS" "$url?mib=1" || true
  reset_peak_memory "${SERVER_PIDS[@]}"
  before=$(resident_memory_kib "${SERVER_PIDS[@]}")
  bytes=$(curl --silent --output /dev/null --write-out '%{size_download}' \
    --max-time "$STREAM_TIMEOUT_SECONDS" "$url?mib=$STREAM_MIB") || true
  after=$(peak_memory_kib "${SERVER_PIDS[@]}")
  if [[ $bytes != $((STREAM_MIB * 1048576)) ]]; then
    not_measured "$server" "$case" "$3" "the answer to /$3?mib=$STREAM_MIB is ${bytes:-0} bytes long"
    return 0
  fi
  printf '%s\t%s\t%s\n' "$server" "$case" $((after - before)) >>"$STREAM"
  awk -v server="$server" -v case_id="$case" -v kib=$((after - before)) \
    'BEGIN { printf "  %-14s %-12s grew by %.1f MiB\n", server, case_id, kib / 1024 }'
}
