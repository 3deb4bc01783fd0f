# Sourced by run.sh. Processes started by the benchmark: tracking, waiting,
# memory, and ending them by their ids (never by name).

STARTED_PIDS=()

# spawn LOG CMD...: starts CMD in the background with its output in LOG and
# records its id; the id is left in SPAWNED_PID.
spawn() {
  local log=$1
  shift
  "$@" >"$log" 2>&1 &
  SPAWNED_PID=$!
  STARTED_PIDS+=("$SPAWNED_PID")
}

# forget_pid PID: drops PID from the processes to end at exit.
forget_pid() {
  local i
  for i in "${!STARTED_PIDS[@]}"; do
    if [[ ${STARTED_PIDS[i]} == "$1" ]]; then unset "STARTED_PIDS[i]"; fi
  done
}

readonly STOP_GRACE_SECONDS=5

# stop_pid PID: asks the process to end, waits for it, kills it if it does
# not end in time, and forgets it (its id may be reused afterwards).
stop_pid() {
  local pid=$1 waited=0
  forget_pid "$pid"
  kill -TERM "$pid" 2>/dev/null || return 0
  while kill -0 "$pid" 2>/dev/null && ((waited < STOP_GRACE_SECONDS * 10)); do
    sleep 0.1
    waited=$((waited + 1))
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# stop_started: ends every process this run started, the newest first.
stop_started() {
  local pids=("${STARTED_PIDS[@]}") i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    stop_pid "${pids[i]}"
  done
}

# children_of PID: the ids of PID's children, read from /proc.
children_of() {
  cat /proc/[0-9]*/status 2>/dev/null |
    awk -v parent="$1" '/^Pid:/ { pid = $2 } /^PPid:/ && $2 == parent { print pid }'
}

# tree_pids PID: PID and all its descendants.
tree_pids() {
  local child
  echo "$1"
  for child in $(children_of "$1"); do
    tree_pids "$child"
  done
}

# sum_over_trees FILE PROGRAM PID...: the sum, over the given processes and
# all their descendants, of the number that the awk PROGRAM prints from each
# one's /proc/<pid>/FILE (0 for a process that has ended meanwhile).
sum_over_trees() {
  local file=$1 program=$2 root pid value total=0
  shift 2
  for root in "$@"; do
    for pid in $(tree_pids "$root"); do
      value=$(awk "$program" "/proc/$pid/$file" 2>/dev/null)
      total=$((total + ${value:-0}))
    done
  done
  echo "$total"
}

# peak_memory_kib PID...: the peak resident memory (VmHWM) of the given
# processes and all their descendants, summed, in KiB.
peak_memory_kib() { sum_over_trees status '/^VmHWM:/ { print $2 }' "$@"; }

# resident_memory_kib PID...: the same for the resident memory now (VmRSS).
resident_memory_kib() { sum_over_trees status '/^VmRSS:/ { print $2 }' "$@"; }

# reset_peak_memory PID...: starts the peak resident memory of the given
# processes and all their descendants again from what each holds now.
reset_peak_memory() {
  local root pid
  for root in "$@"; do
    for pid in $(tree_pids "$root"); do
      echo 5 >"/proc/$pid/clear_refs" 2>/dev/null || true
    done
  done
}

# cpu_ticks PID...: the user and system clock ticks used so far by the given
# processes and all their descendants (every thread, ended ones included).
cpu_ticks() { sum_over_trees stat '{ print $14 + $15 }' "$@"; }

# free_port: a TCP port on 127.0.0.1 that nothing listens on right now.
free_port() {
  php -n -r '$s = stream_socket_server("tcp://127.0.0.1:0");
             echo substr(strrchr(stream_socket_get_name($s, false), ":"), 1);'
}

readonly READY_TIMEOUT_SECONDS=30

# wait_http URL PID LOG: waits until URL answers 200; fails, showing the end
# of LOG, if the process PID ends first or the time-out passes.
wait_http() {
  local url=$1 pid=$2 log=$3 tries=0
  until [[ $(curl -s -o /dev/null -w '%{http_code}' --max-time 2 "$url") == 200 ]]; do
    if ! kill -0 "$pid" 2>/dev/null || ((tries >= READY_TIMEOUT_SECONDS * 5)); then
      echo "error: $url did not answer; end of $log:" >&2
      tail -n 20 "$log" >&2
      return 1
    fi
    sleep 0.2
    tries=$((tries + 1))
  done
}

# cpu_idle_percent SECONDS: how much of the machine's CPU time was idle over
# the next SECONDS, in percent.
cpu_idle_percent() {
  local before after
  before=$(head -n 1 /proc/stat)
  sleep "$1"
  after=$(head -n 1 /proc/stat)
  # Fields after "cpu": user nice system idle iowait irq softirq steal.
  awk -v before="$before" -v after="$after" 'BEGIN {
    split(before, b); split(after, a)
    for (i = 2; i <= 9; i++) total += a[i] - b[i]
    printf "%.0f\n", (total > 0 ? 100 * (a[5] - b[5] + a[6] - b[6]) / total : 100)
  }'
}
