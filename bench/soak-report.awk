# The soak's table from its samples (see soak.sh): one header line, then
# seconds, RssAnon KiB, click ms per line. Variables: warmup (s), limit_kib
# (the allowed spread of RssAnon after the warm-up), click_limit (ms).

NR == 1 { next }

{
  n++; t[n] = $1; rss[n] = $2; click[n] = $3
  if ($3 + 0 > click_max) click_max = $3 + 0
  if ($1 + 0 >= warmup) {
    if (!after++) { rss_min = $2; rss_max = $2 }
    if ($2 + 0 < rss_min) rss_min = $2
    if ($2 + 0 > rss_max) rss_max = $2
  }
}

# The q-quantile (0..1) of the n values in sorted[1..n].
function quantile(q) { return sorted[int(q * (n - 1)) + 1] }

END {
  for (i = 1; i <= n; i++) sorted[i] = click[i] + 0
  for (i = 2; i <= n; i++)          # insertion sort: a few hundred samples
    for (j = i; j > 1 && sorted[j - 1] > sorted[j]; j--) {
      x = sorted[j]; sorted[j] = sorted[j - 1]; sorted[j - 1] = x
    }
  print "| Figure | Value | Target | |"
  print "|---|--:|--:|---|"
  if (after) {
    spread = rss_max - rss_min
    printf "| RssAnon after the %d s warm-up: lowest, highest | %.1f, %.1f MiB | | |\n", warmup, rss_min / 1024, rss_max / 1024
    printf "| RssAnon spread after the warm-up | %.1f MiB | ≤ %.0f MiB | %s |\n", spread / 1024, limit_kib / 1024, spread <= limit_kib ? "met" : "**not met**"
  } else
    print "| RssAnon after the warm-up | no sample (the run was shorter than the warm-up) | | |"
  if (n) {
    printf "| Click handled: median, p99 of %d samples | %.1f, %.1f ms | | |\n", n, quantile(0.5), quantile(0.99)
    printf "| Click handled: slowest | %.1f ms | < %d ms | %s |\n", click_max, click_limit, click_max < click_limit ? "met" : "**not met**"
  }
  print "\n## Samples\n"
  print "| s | RssAnon MiB | Click ms |"
  print "|--:|--:|--:|"
  for (i = 1; i <= n; i++) printf "| %d | %.1f | %s |\n", t[i], rss[i] / 1024, click[i]
}
