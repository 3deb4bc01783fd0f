-- After a run, prints one tab-separated line for run.sh: requests per second,
-- median and 99th-percentile latency in microseconds, failures (refused
-- connects, time-outs, statuses other than 2xx/3xx), read and write errors,
-- and completed requests.
-- Read and write errors are reported apart: a server that closes the
-- connection without a "connection: close" header makes wrk try the
-- connection once more, which fails and counts there without losing a request.
done = function(summary, latency, requests)
  local errors = summary.errors
  io.write(string.format("RESULT\t%.1f\t%d\t%d\t%d\t%d\t%d\n",
    summary.requests / (summary.duration / 1e6),
    latency:percentile(50), latency:percentile(99),
    errors.connect + errors.timeout + errors.status,
    errors.read + errors.write,
    summary.requests))
end
