# Turns the benchmark's raw figures into the markdown tables (mode=report) or
# the bar chart's data (mode=chart).
# First file, one line per measured case (as measure.sh writes it):
#   server, case, req/s, median µs, p99 µs, failures, read/write errors, requests,
#   CPU idle % just before the case, CPU µs per request (not reported here)
# Second file, one line per server and round: server, peak resident memory in KiB.
# Third file, one line per case not measured: server, case, path answered wrongly.
# Fourth file, one line per server and round: server, case, growth in KiB of
# the server's processes while they send a streamed answer of stream_mib MiB.

# value ÷ reference, or "" when either is missing or the reference is 0.
function ratio(value, reference) {
  if (value == "" || reference == "" || reference + 0 == 0) return ""
  return value / reference
}

function ratio_text(value, reference,   r) {
  r = ratio(value, reference)
  if (r == "") return "–"
  return sprintf(r >= 0.1 ? "%.2f×" : "%.2g×", r)
}

function ms(us) { return us == "" ? "–" : sprintf("%.2f", us / 1000) }

function take_medians(   key) {
  for (key in rounds) {
    rps[key] = median(rps_seen, key, rounds[key])
    p50[key] = median(p50_seen, key, rounds[key])
    p99[key] = median(p99_seen, key, rounds[key])
  }
}

function row_key(server, case_id) { return server SUBSEP case_id }

# Reading a missing element would create it; every lookup goes through here.
function get(figures, key) { return (key in figures) ? figures[key] : "" }

# add_row: one row of the tables: the case measured, the Quorvel+ run it is
# measured on, its label, whether it is a static file case (held against
# nginx too), whether it counts for the throughput targets, and whether it ran
# over persistent connections (also held against nginx).
function add_row(case_id, run, text, static, throughput, persistent) {
  nrow++
  case_of[nrow] = case_id; quorvel_run[nrow] = run; row_label[nrow] = text
  is_static[nrow] = static; is_throughput[nrow] = throughput; is_persistent[nrow] = persistent
}

function add_rows(suffix, text, persistent) {
  add_row("static-1k" suffix, "quorvel", "1 KiB static" text, 1, 1, persistent)
  add_row("static-1k" suffix, "quorvel-basic", "1 KiB static, logging Basic" text, 1, 1, persistent)
  add_row("static-1m" suffix, "quorvel", "1 MiB static" text, 1, 1, persistent)
  add_row("static-1m-ranges" suffix, "quorvel", "1 MiB static in 64 KiB ranges" text, 0, 0, persistent)
  add_row("revalidate-1k" suffix, "quorvel", "1 KiB static revalidated (304)" text, 0, 0, persistent)
  add_row("hello" suffix, "quorvel", "hello-world PHP" text, 0, 1, persistent)
  add_row("hello" suffix, "quorvel-basic", "hello-world PHP, logging Basic" text, 0, 1, persistent)
  add_row("hello-warning" suffix, "quorvel-basic", "hello-world PHP with one warning, logging Basic" text, 0, 0, persistent)
  add_row("page-50k" suffix, "quorvel", "50 KiB PHP page" text, 0, 1, persistent)
  if (persistent)
    add_row("routed" suffix, "quorvel", "hello-world PHP through a front controller" text, 0, 0, persistent)
}

BEGIN {
  FS = "\t"
  label["quorvel"] = "Quorvel+"
  label["quorvel-basic"] = "Quorvel+ (logging Basic)"
  label["php-builtin"] = "php -S"
  label["nginx-fpm"] = "nginx + php-fpm"
  npeer = split("php-builtin nginx-fpm", peers, " ")

  # The rows of the tables: the case measured, the Quorvel+ run it is
  # measured on, and which targets it counts for.
  # Every case ran once with a new connection per request and once over
  # persistent connections (its id ending in "-keep").
  add_rows("", "", 0)
  add_rows("-keep", ", persistent", 1)
  add_row("slow-1k", "quorvel", "1 KiB static, slow script running", 0, 0, 0)
  add_row("mixed-hello-keep", "quorvel", "hello-world PHP while a 1 s script runs, persistent", 0, 0, 1)
  add_row("cpu-20ms", "quorvel", "PHP script with ~20 ms of work", 0, 0, 0)
}

# With several rounds a case has several lines: the report takes the median of
# each figure, the sum of the failures, the least idle machine and the highest
# memory peak.
FILENAME == ARGV[1] {
  key = row_key($1, $2)
  n = ++rounds[key]
  rps_seen[key, n] = $3; p50_seen[key, n] = $4; p99_seen[key, n] = $5
  failed[key] += $6
  if (!(key in idle_before) || $9 < idle_before[key]) idle_before[key] = $9
  next
}

FILENAME == ARGV[2] {
  if (!($1 in memory_kib) || $2 > memory_kib[$1]) memory_kib[$1] = $2
  next
}

FILENAME == ARGV[3] && !($0 in skipped_seen) {
  skipped_seen[$0] = 1
  skipped[++nskipped] = sprintf("| %s | %s | %s |", label[$1], $2, $3)
  next
}

FILENAME == ARGV[4] {
  if (!($1 in stream_kib)) nstream++
  if (!($1 in stream_kib) || $3 > stream_kib[$1]) stream_kib[$1] = $3
  next
}

function report_throughput(   r, p, q, key, peer_key, shown) {
  print "| Case | Server | Req/s | Median ms | p99 ms | Failed | Quorvel+ ÷ this, req/s | Quorvel+ ÷ this, p99 | CPU idle before, % |"
  print "|---|---|--:|--:|--:|--:|--:|--:|--:|"
  for (r = 1; r <= nrow; r++) {
    q = quorvel_run[r]
    key = row_key(q, case_of[r])
    shown = 0
    if (key in rps) {
      printf "| %s | %s | %.0f | %s | %s | %d | | | %s |\n", row_label[r], label[q], rps[key], ms(p50[key]), ms(p99[key]), failed[key], idle_before[key]
      shown = 1
    }
    for (p = 1; p <= npeer; p++) {
      peer_key = row_key(peers[p], case_of[r])
      if (!(peer_key in rps)) continue
      printf "| %s | %s | %.0f | %s | %s | %d | %s | %s | %s |\n", shown++ ? "" : row_label[r], label[peers[p]],
        rps[peer_key], ms(p50[peer_key]), ms(p99[peer_key]), failed[peer_key],
        ratio_text(get(rps, key), rps[peer_key]), ratio_text(get(p99, key), p99[peer_key]), idle_before[peer_key]
    }
  }
}

# A table of one figure in KiB (shown in MiB) for each of the servers named
# that has it, with Quorvel+'s figure over each peer's.
function report_mib(heading, figures, names,   s, servers, n) {
  print "| Server | " heading " | Quorvel+ ÷ this |"
  print "|---|--:|--:|"
  n = split(names, servers, " ")
  for (s = 1; s <= n; s++) {
    if (!(servers[s] in figures)) continue
    printf "| %s | %.1f | %s |\n", label[servers[s]], figures[servers[s]] / 1024,
      servers[s] ~ /^quorvel/ ? "" : ratio_text(get(figures, "quorvel"), figures[servers[s]])
  }
}

function report_slow_script(   s, servers, n, idle, busy) {
  print "| Server | 1 KiB p99 idle, ms | 1 KiB p99 with sleep-2s script running, ms | running ÷ idle |"
  print "|---|--:|--:|--:|"
  n = split("quorvel php-builtin nginx-fpm", servers, " ")
  for (s = 1; s <= n; s++) {
    idle = row_key(servers[s], "static-1k")
    busy = row_key(servers[s], "slow-1k")
    if (!(idle in p99) || !(busy in p99)) continue
    printf "| %s | %s | %s | %s |\n", label[servers[s]], ms(p99[idle]), ms(p99[busy]), ratio_text(p99[busy], p99[idle])
  }
}

# A target on a figure of its own rather than a ratio: value ≤ limit, or
# value < limit when strict; the figure shown in units of `scale`.
function limit_line(text, value, limit, strict, unit, scale,   met) {
  if (value == "") return
  met = strict ? value < limit * scale : value <= limit * scale
  printf "| %s | %.2f %s | %s |\n", text, value / scale, unit, met ? "met" : "**not met**"
}

function target_line(text, value, reference, limit, above,   figure, met) {
  figure = ratio(value, reference)
  if (figure == "") return
  met = above ? figure >= limit : figure <= limit
  printf "| %s | %.3f× | %s |\n", text, figure, met ? "met" : "**not met**"
}

function suffix_text(suffix) { return suffix == "" ? "" : ", persistent" }

function report_targets(   r, key, php_key, nginx_key, suffixes, k) {
  print "| Target | Figure | |"
  print "|---|--:|---|"
  for (r = 1; r <= nrow; r++) {
    if (!is_throughput[r]) continue
    key = row_key(quorvel_run[r], case_of[r])
    php_key = row_key("php-builtin", case_of[r])
    nginx_key = row_key("nginx-fpm", case_of[r])
    target_line("req/s ≥ 1.0× php -S: " row_label[r], get(rps, key), get(rps, php_key), 1.0, 1)
    # With persistent connections every case is held against nginx too.
    if (is_static[r] || is_persistent[r])
      target_line("req/s ≥ 1.0× nginx + php-fpm: " row_label[r], get(rps, key), get(rps, nginx_key), 1.0, 1)
  }
  # Logging at "Basic" (the level every run starts at) against "None".
  split(" -keep", suffixes, " ")
  for (k = 1; k <= 2; k++) {
    target_line("req/s at logging Basic ≥ 0.9× None: hello-world PHP" suffix_text(suffixes[k]),
      get(rps, row_key("quorvel-basic", "hello" suffixes[k])), get(rps, row_key("quorvel", "hello" suffixes[k])), 0.9, 1)
    target_line("req/s at logging Basic ≥ 0.9× None: 1 KiB static" suffix_text(suffixes[k]),
      get(rps, row_key("quorvel-basic", "static-1k" suffixes[k])), get(rps, row_key("quorvel", "static-1k" suffixes[k])), 0.9, 1)
    target_line("req/s with one PHP warning a request ≥ 0.9× without, logging Basic: hello-world PHP" suffix_text(suffixes[k]),
      get(rps, row_key("quorvel-basic", "hello-warning" suffixes[k])), get(rps, row_key("quorvel-basic", "hello" suffixes[k])), 0.9, 1)
  }
  target_line("req/s through a front controller ≥ 0.95× by its own name: hello-world PHP, persistent",
    get(rps, row_key("quorvel", "routed-keep")), get(rps, row_key("quorvel", "hello-keep")), 0.95, 1)
  target_line("1 KiB p99 with sleep-2s script running ≤ 2× idle",
    get(p99, row_key("quorvel", "slow-1k")), get(p99, row_key("quorvel", "static-1k")), 2.0, 0)
  # Scripts side by side, in their own processes.
  target_line("req/s ≥ 1.3× nginx + php-fpm: hello-world PHP, persistent",
    get(rps, row_key("quorvel", "hello-keep")), get(rps, row_key("nginx-fpm", "hello-keep")), 1.3, 1)
  target_line("req/s ≥ 2.0× php -S: hello-world PHP, persistent",
    get(rps, row_key("quorvel", "hello-keep")), get(rps, row_key("php-builtin", "hello-keep")), 2.0, 1)
  limit_line("hello-world p99 while a 1 s script runs ≤ 20 ms, persistent",
    get(p99, row_key("quorvel", "mixed-hello-keep")), 20, 0, "ms", 1000)
  target_line("req/s ≥ 1.0× nginx + php-fpm: hello-world PHP while a 1 s script runs, persistent",
    get(rps, row_key("quorvel", "mixed-hello-keep")), get(rps, row_key("nginx-fpm", "mixed-hello-keep")), 1.0, 1)
  target_line("req/s ≥ 1.0× nginx + php-fpm: PHP script with ~20 ms of work",
    get(rps, row_key("quorvel", "cpu-20ms")), get(rps, row_key("nginx-fpm", "cpu-20ms")), 1.0, 1)
  limit_line("growth while streaming " stream_mib " MiB < 120 MiB",
    get(stream_kib, "quorvel"), 120, 1, "MiB", 1024)
}

function chart_value(r) { return r == "" ? "-" : sprintf("%.3f", r) }

function chart_data(   r, p, key, peer_key, line, values) {
  print "# case\treq/s ÷ php -S\treq/s ÷ nginx + php-fpm\tp99 ÷ php -S\tp99 ÷ nginx + php-fpm"
  for (r = 1; r <= nrow; r++) {
    key = row_key(quorvel_run[r], case_of[r])
    line = "\"" row_label[r] "\""
    values = ""
    for (p = 1; p <= npeer; p++) {
      peer_key = row_key(peers[p], case_of[r])
      values = values "\t" chart_value(ratio(get(rps, key), get(rps, peer_key)))
    }
    for (p = 1; p <= npeer; p++) {
      peer_key = row_key(peers[p], case_of[r])
      values = values "\t" chart_value(ratio(get(p99, key), get(p99, peer_key)))
    }
    # A case without any ratio gets no place on the chart.
    if (values ~ /[0-9]/) print line values
  }
}

END {
  take_medians()
  if (mode == "chart") { chart_data(); exit }
  print "## Throughput and latency\n"
  report_throughput()
  print "\n## Peak resident memory\n"
  report_mib("Peak resident memory MiB", memory_kib, "quorvel quorvel-basic php-builtin nginx-fpm")
  print "\n## Latency of a static file while a slow script runs\n"
  report_slow_script()
  if (nstream > 0) {
    print "\n## A streamed answer of " stream_mib " MiB\n"
    print "How much the server's processes grew, in all, while a script's answer of " stream_mib " MiB passed"
    print "through them to a client reading it as it came (each process's peak resident memory during the"
    print "answer less what it held before).\n"
    report_mib("Growth MiB", stream_kib, "quorvel php-builtin nginx-fpm")
  }
  if (nskipped > 0) {
    print "\n## Not measured: wrong answer\n"
    print "| Server | Case | Path |"
    print "|---|---|---|"
    for (i = 1; i <= nskipped; i++) print skipped[i]
  }
  if (row_key("quorvel", "static-1k") in rps) {
    print "\n## Targets\n"
    report_targets()
  }
}
