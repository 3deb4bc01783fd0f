#!/usr/bin/env bash
# Soak: the real program and window under Xvfb at logging "Basic", under full
# load for a named duration with persistent and closed connections mixed
# (two wrk runs side by side: one sends "Connection: close", one keeps its
# connections). Every few seconds it samples the window's anonymous resident
# memory (RssAnon: the process's own memory, without the mapped GL and font
# libraries) and the time the GUI thread takes to handle a real mouse click
# sent through the display. Writes bench/soak.md (the table) and
# bench/soak.png (both over time). Not part of the test command.
#
# Environment:
#   SOAK_DURATION         seconds of load (600)
#   SOAK_WARMUP           seconds at the start not held to the memory target (60)
#   SOAK_SAMPLE_INTERVAL  seconds between samples (5)
#   SOAK_CONNECTIONS      connections of each wrk run (8)
#   SOAK_OUTPUT_DIR       where soak.md and soak.png go (this folder)
#   BUILD_DIR             the Release build folder (build-bench in the repository)
set -euo pipefail

BENCH_DIR=$(cd "$(dirname "$0")" && pwd)
REPO_DIR=$(dirname "$BENCH_DIR")
umask 022
source "$BENCH_DIR/settings.sh"

SOAK_DURATION=${SOAK_DURATION:-600}
SOAK_WARMUP=${SOAK_WARMUP:-60}
SOAK_SAMPLE_INTERVAL=${SOAK_SAMPLE_INTERVAL:-5}
SOAK_CONNECTIONS=${SOAK_CONNECTIONS:-8}
SOAK_OUTPUT_DIR=${SOAK_OUTPUT_DIR:-$BENCH_DIR}
# Targets: growth of RssAnon after the warm-up, and every click's handling.
readonly MEMORY_GROWTH_LIMIT_KIB=$((10 * 1024))
readonly CLICK_LIMIT_MS=100
# A click not handled within this long counts as this long.
readonly CLICK_WAIT_SECONDS=5

bash "$REPO_DIR/scripts/install-deps.sh" php8.2-cli wrk gnuplot-nox xdotool
build_release quorvel_bench_host
make_work_folder soak

INPUT_LOG=$WORK/clicks.txt
SAMPLES=$WORK/samples.tsv
: >"$INPUT_LOG"
export QUORVEL_BENCH_INPUT_LOG=$INPUT_LOG
echo "Quorvel+, logging Basic"
start_quorvel 1
HOST_PID=${SERVER_PIDS[0]}
export DISPLAY=$XVFB_DISPLAY

window=$(xdotool search --sync --name "Quorvel\+ WebServer" | head -n 1)
[[ -n $window ]] || { echo "error: the control window was not found" >&2; exit 1; }

rss_anon_kib() { awk '/^RssAnon:/ { print $2 }' "/proc/$HOST_PID/status"; }

# click_ms: sends a left click onto the window's settings panel (a label, no
# control that acts on it) and prints how long the GUI thread took to get to
# it, in milliseconds.
click_ms() {
  local before sent handled waited=0
  before=$(wc -l <"$INPUT_LOG")
  sent=$(date +%s%N)
  xdotool mousemove --window "$window" 20 20 click 1
  while (($(wc -l <"$INPUT_LOG") <= before && waited < CLICK_WAIT_SECONDS * 100)); do
    sleep 0.01
    waited=$((waited + 1))
  done
  handled=$(sed -n "$((before + 1))p" "$INPUT_LOG")
  if [[ -z $handled ]]; then
    echo $((CLICK_WAIT_SECONDS * 1000))
  else
    awk -v sent="$sent" -v handled="$handled" 'BEGIN { printf "%.1f\n", (handled - sent) / 1e6 }'
  fi
}

echo "Load for $SOAK_DURATION s: hello-world with \"Connection: close\", the 1 KiB file on kept connections"
spawn "$LOGS/wrk-close.txt" wrk --threads 1 --connections "$SOAK_CONNECTIONS" --duration "${SOAK_DURATION}s" \
  --timeout 10s --header 'Connection: close' "$SERVER_URL/$FIXTURE_HELLO"
WRK_CLOSE=$SPAWNED_PID
spawn "$LOGS/wrk-kept.txt" wrk --threads 1 --connections "$SOAK_CONNECTIONS" --duration "${SOAK_DURATION}s" \
  --timeout 10s "$SERVER_URL/$FIXTURE_SMALL"
WRK_KEPT=$SPAWNED_PID

start=$(date +%s)
printf 'seconds\trss_anon_kib\tclick_ms\n' >"$SAMPLES"
while kill -0 "$WRK_CLOSE" 2>/dev/null || kill -0 "$WRK_KEPT" 2>/dev/null; do
  printf '%s\t%s\t%s\n' $(($(date +%s) - start)) "$(rss_anon_kib)" "$(click_ms)" | tee -a "$SAMPLES"
  sleep "$SOAK_SAMPLE_INTERVAL"
done
wait "$WRK_CLOSE" "$WRK_KEPT" 2>/dev/null || true
forget_pid "$WRK_CLOSE"
forget_pid "$WRK_KEPT"
kill -0 "$HOST_PID" 2>/dev/null || { echo "error: the program ended during the soak" >&2; exit 1; }

requests() { awk '/requests in/ { print $1 }' "$1"; }
rate() { awk '/^Requests\/sec/ { print $2 }' "$1"; }
errors() { awk '/Socket errors|Non-2xx/ { print }' "$1" | paste -sd ';' -; }

mkdir -p "$SOAK_OUTPUT_DIR"
{
  cat <<EOF
# Soak at logging "Basic"

Taken $(date -u '+%Y-%m-%d %H:%M UTC') on $(nproc) cores ($(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)),
load average $(cut -d' ' -f1 /proc/loadavg) at the end. The real window under Xvfb, $SOAK_DURATION s of load from two wrk
runs side by side, $SOAK_CONNECTIONS connections each: hello-world PHP with "Connection: close", and the 1 KiB
file on kept connections. Every $SOAK_SAMPLE_INTERVAL s:
the program's RssAnon, and the time from sending a left click through the display (xdotool, its own
start-up included) until the GUI thread handled it. Plot: soak.png. wrk counts a read error
each time the server closes a connection it took as kept (see results.md); no request is lost by it.

| Load | Requests | Req/s | Errors |
|---|--:|--:|---|
| hello-world, closed | $(requests "$LOGS/wrk-close.txt") | $(rate "$LOGS/wrk-close.txt") | $(errors "$LOGS/wrk-close.txt") |
| 1 KiB, kept | $(requests "$LOGS/wrk-kept.txt") | $(rate "$LOGS/wrk-kept.txt") | $(errors "$LOGS/wrk-kept.txt") |

EOF
  awk -F'\t' -v warmup="$SOAK_WARMUP" -v limit_kib="$MEMORY_GROWTH_LIMIT_KIB" \
    -v click_limit="$CLICK_LIMIT_MS" -f "$BENCH_DIR/soak-report.awk" "$SAMPLES"
} >"$SOAK_OUTPUT_DIR/soak.md"

gnuplot -e "data='$SAMPLES'; output='$SOAK_OUTPUT_DIR/soak.png'; warmup=$SOAK_WARMUP" "$BENCH_DIR/soak.gp"
echo
head -n 20 "$SOAK_OUTPUT_DIR/soak.md"
echo "Written: $SOAK_OUTPUT_DIR/soak.md and $SOAK_OUTPUT_DIR/soak.png"
