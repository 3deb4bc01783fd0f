#!/usr/bin/env bash
# Builds the request-parsing fuzz target with clang (the main build uses
# g++) and runs it for a bounded time, starting from the corpus kept here.
#
# Usage: run_fuzz.sh <build-dir> [seconds] [--keep]
#   --keep  merges the inputs that reached new code into tests/fuzz/corpus/
#           (run it by hand; the test run never writes into the sources)
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
out="$1/fuzz"
seconds="${2:-60}"
keep="${3:-}"
cxx="${FUZZ_CXX:-clang++}"
# A request head never passes 5000 bytes; a little more reaches every limit.
max_len=6000
# Inputs kept in the sources are cut to this, so the corpus stays small.
kept_len=2048

if ! command -v "$cxx" >/dev/null; then
  echo "run_fuzz.sh: $cxx not found (scripts/install-deps.sh installs clang)" >&2
  exit 1
fi

sources=("$here/request_parser_fuzz.cpp" "$repo/worker/http/request_parser.cpp" "$repo/worker/http/request_paths.cpp" "$repo/worker/http/chunked_body.cpp" "$repo/text/ascii_text.cpp" "$repo/text/header_lines.cpp")
binary="$out/request_parser_fuzz"
mkdir -p "$out/found" "$out/artifacts"
rebuild=0
[[ -x $binary ]] || rebuild=1
for source in "${sources[@]}" "$repo/worker/http/request_parser.h" "$repo/worker/http/request_paths.h" "$repo/worker/http/chunked_body.h" "$repo/text/ascii_text.h" "$repo/text/header_lines.h"; do
  if [[ $source -nt $binary ]]; then rebuild=1; fi
done
if ((rebuild)); then
  echo "building $binary"
  "$cxx" -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
    -I"$repo/worker" -I"$repo" "${sources[@]}" -o "$binary"
fi

# A smaller quarantine keeps the run near 100 MB instead of 600.
export ASAN_OPTIONS="${ASAN_OPTIONS:-quarantine_size_mb=32}"
# New inputs go to the first folder (in the build tree); the kept corpus is
# only read.
"$binary" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
  -dict="$here/request.dict" -artifact_prefix="$out/artifacts/" -print_final_stats=1 \
  "$out/found" "$here/corpus"

if [[ $keep == --keep ]]; then
  "$binary" -merge=1 -max_len="$kept_len" "$here/corpus" "$out/found"
fi
