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
deb=$(realpath "$build_dir"/quorvelplus_*.deb)

# CPack gives any package with a library below /usr/lib scripts that run
# ldconfig, which never looks in the program's private folder; a removed
# package with scripts stays on dpkg's books until purged. Pack it without.
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb --raw-extract "$deb" "$unpacked/tree"
rm -f "$unpacked/tree/DEBIAN/postinst" "$unpacked/tree/DEBIAN/postrm"
dpkg-deb --root-owner-group --build "$unpacked/tree" "$deb" >/dev/null
echo "$deb"
