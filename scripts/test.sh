#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (window tests under Xvfb).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD_DIR=build-test bash scripts/build.sh -DCMAKE_BUILD_TYPE=RelWithDebInfo
# The Debian package: built in a folder of its own, then unpacked and run.
bash tests/package/package_test.sh
cd build-test
# -noreset: otherwise Xvfb resets whenever its last client leaves, and drops
# a window test that connects meanwhile.
xvfb-run -a -s '-screen 0 1600x1200x24 -noreset' ctest --output-on-failure -j2 --timeout 600
