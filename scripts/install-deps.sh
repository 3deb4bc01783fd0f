#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need;
# does nothing when they are all present. Run as root.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libwxgtk3.2-dev            # wxWidgets 3.2, GTK 3 build
  libphp8.2-embed php8.2-dev # the PHP engine library and its headers
  php8.2-xdebug              # step debugging; the tests check it stays off elsewhere
  libgtest-dev               # GoogleTest
  xvfb xauth                 # a display for the window tests
  clang libclang-rt-14-dev   # the request-parsing fuzz target (libFuzzer)
  curl
  python3                    # the emblem's PNG icons, made at build time
  dpkg-dev                   # the Debian package's dependencies (dpkg-shlibdeps)
  desktop-file-utils xdotool # the package test: menu entry check, the Start click
  media-types                # /etc/mime.types: media types of file answers
  netbase                    # /etc/services: a port may be given by its service name
  chromium                   # the headless browser tests (file answers, trusted HTTPS)
  libssl-dev                 # OpenSSL 3: the local certificate authority and TLS
  libnss3-tools              # certutil: trusting the local authority in browsers
  ca-certificates            # update-ca-certificates: the system store
  libnghttp2-dev             # nghttp2: HTTP/2 over TLS
)
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
