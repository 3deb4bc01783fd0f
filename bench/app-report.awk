# The report block of the application case (mode=report in run.sh's
# results): each server's figures, whether its own opcode cache ran, and the
# targets. Variables: classes (service classes in the fixture), page_bytes
# (the page's length). Files, as run.sh keeps them:
#   results (measure.sh): server, case, req/s, median µs, p99 µs, failures, ...
#   memory: server, peak resident memory in KiB (one line per round)
#   opcache: server, "on" or "off", cached scripts, hits (one line per round,
#            read after the server's cases)

function ms(us) { return sprintf("%.2f", us / 1000) }

function ratio_text(value, reference) {
  if (value == "" || reference == "" || reference + 0 == 0) return "–"
  return sprintf("%.2f×", value / reference)
}

function target_line(text, value, reference, limit,   figure) {
  if (value == "" || reference == "" || reference + 0 == 0) return
  figure = value / reference
  printf "| %s | %.3f× | %s |\n", text, figure, (figure >= limit ? "met" : "**not met**")
}

BEGIN {
  FS = "\t"
  nserver = split("quorvel php-builtin nginx-fpm", servers, " ")
  label["quorvel"] = "Quorvel+"
  label["php-builtin"] = "php -S"
  label["nginx-fpm"] = "nginx + php-fpm"
}

FILENAME == ARGV[1] && $2 == "app" {
  n = ++rounds[$1]
  rps_seen[$1, n] = $3; p50_seen[$1, n] = $4; p99_seen[$1, n] = $5
  failed[$1] += $6
  next
}

FILENAME == ARGV[2] {
  if (!($1 in memory_kib) || $2 > memory_kib[$1]) memory_kib[$1] = $2
  next
}

FILENAME == ARGV[3] {
  # A cache that was off in any round shows as off.
  if (!($1 in cache) || $2 == "off") cache[$1] = $2
  if (!($1 in cached_scripts) || $3 > cached_scripts[$1]) cached_scripts[$1] = $3
  next
}

END {
  for (server in rounds) {
    rps[server] = median(rps_seen, server, rounds[server])
    p50[server] = median(p50_seen, server, rounds[server])
    p99[server] = median(p99_seen, server, rounds[server])
  }
  print "## Application case\n"
  printf "A front script that autoloads an interface, a base class and %d service classes, one\n", classes
  print "file each, then renders a template that loops over their rows and escapes every value"
  printf "(%.0f KiB). \"Opcode cache\" is what each server's own `opcache_get_status()` reported\n", page_bytes / 1024
  print "after the case, with the number of scripts it held. Peak memory is the server's over all cases.\n"
  print "| Server | Req/s | Median ms | p99 ms | Failed | Quorvel+ ÷ this, req/s | Opcode cache | Cached scripts | Peak resident memory MiB |"
  print "|---|--:|--:|--:|--:|--:|---|--:|--:|"
  for (s = 1; s <= nserver; s++) {
    server = servers[s]
    if (!(server in rps)) continue
    printf "| %s | %.0f | %s | %s | %d | %s | %s | %s | %s |\n", label[server], rps[server], ms(p50[server]),
      ms(p99[server]), failed[server], server == "quorvel" ? "" : ratio_text(rps["quorvel"], rps[server]),
      (server in cache) ? cache[server] : "–", (server in cached_scripts) ? cached_scripts[server] : "–",
      (server in memory_kib) ? sprintf("%.1f", memory_kib[server] / 1024) : "–"
  }
  if (!("quorvel" in rps)) exit
  print "\n| Target | Figure | |"
  print "|---|--:|---|"
  target_line("req/s ≥ 1.0× php -S: application", rps["quorvel"], rps["php-builtin"], 1.0)
  target_line("req/s ≥ 1.3× nginx + php-fpm: application", rps["quorvel"], rps["nginx-fpm"], 1.3)
}
