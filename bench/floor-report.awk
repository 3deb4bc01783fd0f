# Reads floor.sh's results (measure.sh's lines: server, case, req/s, ..., CPU
# µs per request last; a line per server, case and round) and prints the
# table rows of the case `case_id` for the servers in `order` (comma
# separated): medians, and the ratio of each server's req/s to php -S.

$2 == case_id {
  rounds[$1]++
  rps_seen[$1, rounds[$1]] = $3
  cpu_seen[$1, rounds[$1]] = $10
}

END {
  count = split(order, servers, ",")
  base = ("php -S" in rounds) ? median(rps_seen, "php -S", rounds["php -S"]) : 0
  for (i = 1; i <= count; i++) {
    server = servers[i]
    if (!(server in rounds)) continue
    rps = median(rps_seen, server, rounds[server])
    printf "| %s | %.0f | %.1f | %s |\n", server, rps, median(cpu_seen, server, rounds[server]),
      (base > 0 ? sprintf("%.2f×", rps / base) : "–")
  }
  # With a new connection per request Quorvel+ is to stay within 10 % of
  # the bare accept loop with a wxThread per connection.
  if ("Quorvel+" in rounds && "accept + wxThread" in rounds) {
    wx_floor = median(rps_seen, "accept + wxThread", rounds["accept + wxThread"])
    share = median(rps_seen, "Quorvel+", rounds["Quorvel+"]) / wx_floor
    met = (share >= 0.9) ? "met" : "**not met**"
    printf "\nTarget: Quorvel+ req/s ≥ 0.90× accept + wxThread: %.3f× (%s)\n", share, met
  }
}
