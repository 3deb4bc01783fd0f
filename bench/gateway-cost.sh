#!/usr/bin/env bash
# What one request costs inside the PHP gateway library, with no server, no
# sockets and no window around it: quorvel_gateway_cost runs the hello-world
# script, the 50 KiB page and the application front script (the fixtures of
# run.sh) for BENCH_DURATION seconds each, with the opcode cache on (the
# engine's own INI files) and turned off by an added INI file. Prints the
# requests run, and the wall-clock and CPU time per request in µs.
#
# Environment: BENCH_DURATION (10), BUILD_DIR (build-bench in the repository).
set -euo pipefail

BENCH_DIR=$(cd "$(dirname "$0")" && pwd)
REPO_DIR=$(dirname "$BENCH_DIR")
source "$BENCH_DIR/settings.sh"

bash "$REPO_DIR/scripts/install-deps.sh"
build_release quorvel_gateway_cost

make_work_folder gateway-cost
mkdir -p "$WORK/cache-off"
echo "opcache.enable = 0" >"$WORK/cache-off/99-cache-off.ini"
# The scripts must be older than the cache's 2 s update protection to be kept.
find "$WWW" -type f -exec touch -d '-1 minute' {} +

echo "| Script | Opcode cache | Requests | Wall µs per request | CPU µs per request | Answer bytes |"
echo "|---|---|--:|--:|--:|--:|"
for script in "$FIXTURE_HELLO" "$FIXTURE_PAGE" "$FIXTURE_APP"; do
  for cache in on off; do
    # An empty PHP_INI_SCAN_DIR would drop the engine's own INI folder; a
    # leading separator keeps it in the search.
    if [[ $cache == on ]]; then
      line=$(env -u PHP_INI_SCAN_DIR "$BUILD_DIR/quorvel_gateway_cost" "$WWW/$script" "$BENCH_DURATION")
    else
      line=$(PHP_INI_SCAN_DIR=":$WORK/cache-off" "$BUILD_DIR/quorvel_gateway_cost" "$WWW/$script" "$BENCH_DURATION")
    fi
    awk -F'\t' -v script="$script" -v cache="$cache" \
      '{ printf "| %s | %s | %d | %.1f | %.1f | %d |\n", script, cache, $1, $2, $3, $4 }' <<<"$line"
  done
done
