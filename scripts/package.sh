#!/usr/bin/env bash
# Installs what is missing, builds the program and the gateway library alone
# (Release, no tests or benchmarks) into build-package/ (or $PACKAGE_BUILD_DIR)
# and makes the Debian package there; extra arguments go to cmake.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build_dir=${PACKAGE_BUILD_DIR:-build-package}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release \
  -DQUORVEL_BUILD_TESTS=OFF -DQUORVEL_BUILD_BENCH=OFF "$@" >/dev/null
cmake --build "$build_dir" -j"$(nproc)"
rm -f "$build_dir"/quorvelplus_*.deb
(cd "$build_dir" && cpack -G DEB >/dev/null)
ls "$(realpath "$build_dir")"/quorvelplus_*.deb
