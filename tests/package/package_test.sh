#!/usr/bin/env bash
# Builds the Debian package with scripts/package.sh (in build-package-test/),
# checks its control fields, its exact file list, the menu entry and the
# icons, then unpacks it into a temporary root and runs the unpacked program
# under Xvfb: Start is pressed from the keyboard and the server must answer
# with a file and with a PHP script's output, the script run by a process of
# the packaged pool; then it serves the same from a terminal with no display.
# Extra arguments go to cmake.
set -euo pipefail
cd "$(dirname "$0")/../.."
export PACKAGE_BUILD_DIR=${PACKAGE_BUILD_DIR:-build-package-test}

fail() { echo "package test: $*" >&2; exit 1; }

# The build's output goes to standard error as it comes (tee /dev/stderr would
# reopen, and so truncate, a log file the caller sends both streams to); its
# last line, the package's path, is kept.
deb=$(bash scripts/package.sh "$@" | {
  last=
  while IFS= read -r line; do
    printf '%s\n' "$line" >&2
    last=$line
  done
  printf '%s\n' "$last"
})
[[ -f $deb ]] || fail "no package built"
build_dir=$(realpath "$PACKAGE_BUILD_DIR")
[[ $(basename "$deb") == "quorvelplus_2.0_$(dpkg --print-architecture).deb" ]] ||
  fail "unexpected package file name $(basename "$deb")"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Control fields.
field() { dpkg-deb --field "$deb" "$1"; }
[[ $(field Package) == quorvelplus ]] || fail "Package is '$(field Package)'"
[[ $(field Version) == 2.0 ]] || fail "Version is '$(field Version)'"
depends=$(field Depends)
for needed in libwxgtk3.2-1 libwxbase3.2-1 libphp8.2-embed libc6; do
  grep -Eq "(^|, )$needed( |,|$)" <<<"$depends" || fail "Depends lacks $needed: $depends"
done
! grep -q -- '-dev' <<<"$depends" || fail "Depends names a development package: $depends"
[[ $(field Recommends) == libnss3-tools ]] || fail "Recommends is '$(field Recommends)'"
description=$(field Description)
(($(wc -l <<<"$description") >= 3)) || fail "no long description: $description"

# No maintainer scripts: removing the package must leave nothing behind.
control_files=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sort | tr '\n' ' ')
[[ $control_files == './ ./control ./md5sums ' ]] || fail "control archive holds $control_files"

# Exactly these paths, nothing from the build tree.
expected="./
./usr/
./usr/bin/
./usr/bin/quorvelplus
./usr/bin/quorvelplus-php
./usr/lib/
./usr/lib/quorvelplus/
./usr/lib/quorvelplus/libQuorvelPHP.so
./usr/share/
./usr/share/applications/
./usr/share/applications/quorvelplus.desktop
./usr/share/icons/
./usr/share/icons/hicolor/
./usr/share/icons/hicolor/128x128/
./usr/share/icons/hicolor/128x128/apps/
./usr/share/icons/hicolor/128x128/apps/quorvelplus.png
./usr/share/icons/hicolor/32x32/
./usr/share/icons/hicolor/32x32/apps/
./usr/share/icons/hicolor/32x32/apps/quorvelplus.png
./usr/share/icons/hicolor/64x64/
./usr/share/icons/hicolor/64x64/apps/
./usr/share/icons/hicolor/64x64/apps/quorvelplus.png"
listed=$(dpkg-deb --contents "$deb" | awk '{print $6}' | sort)
diff <(echo "$expected") <(echo "$listed") || fail "package files differ from the expected list"
dpkg-deb --contents "$deb" | awk '$2 != "root/root" {bad = 1} END {exit bad}' ||
  fail "a file in the package is not owned by root"

root=$work/root
dpkg-deb --extract "$deb" "$root"
! grep -rlF "$build_dir" "$root" || fail "a packaged file names the build folder"

# The pool's keeper finds the gateway library through its run path only;
# the program loads no library of its own and has no run path.
runpath=$(readelf --dynamic "$root/usr/bin/quorvelplus-php" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
[[ $runpath == '$ORIGIN/../lib/quorvelplus' ]] || fail "quorvelplus-php run path is '$runpath'"
! readelf --dynamic "$root/usr/bin/quorvelplus" | grep -Eq 'R(UN)?PATH|libQuorvelPHP' ||
  fail "the program has a run path or loads the gateway library"
! readelf --dynamic "$root/usr/lib/quorvelplus/libQuorvelPHP.so" | grep -Eq 'R(UN)?PATH' ||
  fail "the gateway library has a run path"

# The menu entry.
entry=$root/usr/share/applications/quorvelplus.desktop
desktop-file-validate "$entry" || fail "desktop-file-validate rejects the entry"
for line in 'Type=Application' 'Exec=quorvelplus' 'Icon=quorvelplus' 'Terminal=false' \
  'Categories=Development;WebDevelopment;'; do
  grep -qxF "$line" "$entry" || fail "entry lacks '$line'"
done
grep -qx 'Name=.\+' "$entry" && grep -qx 'Comment=.\+' "$entry" || fail "entry lacks Name or Comment"
python3 tests/package/check_icons.py app/quorvel32.xpm "$root/usr/share/icons/hicolor" ||
  fail "icons do not match the emblem"

# The unpacked program serves a folder. Its settings come from $HOME.
mkdir -p "$work/home" "$work/www"
printf 'served from the package\n' >"$work/www/hello.txt"
printf '<?php echo "sum=", 6 * 7;\n' >"$work/www/sum.php"
printf '<?php echo getmypid();\n' >"$work/www/pid.php"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf 'QuorvelWebServerDocRoot=%s\nQuorvelWebServerPort=%s\n' "$work/www" "$port" \
  >"$work/home/.QuorvelWebServer"

export root work port
xvfb-run -a -s '-screen 0 1600x1200x24 -noreset' bash -c '
  set -euo pipefail
  HOME=$work/home "$root/usr/bin/quorvelplus" >"$work/program.log" 2>&1 &
  pid=$!
  trap "kill $pid 2>/dev/null || true" EXIT
  window=$(timeout 60 xdotool search --sync --onlyvisible --pid "$pid" --name "Quorvel" | head -n 1 || true)
  [[ -n $window ]] || { echo "package test: no window" >&2; exit 1; }
  # Focus starts on the first field; backwards, past Exit and the disabled
  # Stop, is Start.
  xdotool windowfocus --sync "$window"
  xdotool key --window "$window" shift+Tab shift+Tab space
  for _ in $(seq 100); do
    curl -sf -o /dev/null "http://127.0.0.1:$port/hello.txt" && break
    sleep 0.2
  done
  [[ $(curl -sS "http://127.0.0.1:$port/hello.txt") == "served from the package" ]] ||
    { echo "package test: file not served" >&2; exit 1; }
  [[ $(curl -sS "http://127.0.0.1:$port/sum.php") == "sum=42" ]] ||
    { echo "package test: PHP script not run" >&2; exit 1; }
  # Scripts run in the processes the packaged keeper started.
  keeper=$(pgrep --parent "$pid" --exact quorvelplus-php || true)
  [[ -n $keeper && $(readlink "/proc/$keeper/exe") == "$root/usr/bin/quorvelplus-php" ]] ||
    { echo "package test: no pool keeper from the package under the program" >&2; exit 1; }
  grep -q "$root/usr/lib/quorvelplus/libQuorvelPHP.so" "/proc/$keeper/maps" ||
    { echo "package test: gateway library not loaded from the package" >&2; exit 1; }
  script_pid=$(curl -sS "http://127.0.0.1:$port/pid.php")
  [[ $(awk "/^PPid:/ { print \$2 }" "/proc/$script_pid/status" 2>/dev/null) == "$keeper" ]] ||
    { echo "package test: the script ran in process $script_pid, not in the pool" >&2; exit 1; }
  # The pool ends with the program (a process ended and not yet reaped runs
  # no more).
  runs() {
    local state
    state=$(awk "/^State:/ { print \$2 }" "/proc/$1/status" 2>/dev/null)
    [[ -n $state && $state != Z ]]
  }
  kill "$pid"
  for _ in $(seq 50); do
    runs "$keeper" || runs "$script_pid" || break
    sleep 0.1
  done
  ! runs "$keeper" && ! runs "$script_pid" ||
    { echo "package test: the pool outlives the program" >&2; exit 1; }
' || { cat "$work/program.log" >&2; fail "the unpacked program did not serve the folder"; }

# The unpacked program serves the folder from a terminal too, with no
# display at all, and ends on SIGTERM with its pool.
env -u DISPLAY -u WAYLAND_DISPLAY -u XAUTHORITY HOME="$work/home" \
  "$root/usr/bin/quorvelplus" --serve "$work/www" --port 0 >"$work/serve.log" 2>&1 &
serving=$!
for _ in $(seq 100); do
  grep -q 'Ctrl-C stops' "$work/serve.log" && break
  sleep 0.2
done
serve_port=$(sed -n 's|.*http://localhost:\([0-9]*\)/.*|\1|p' "$work/serve.log")
[[ -n $serve_port && $(curl -sS "http://127.0.0.1:$serve_port/sum.php") == "sum=42" ]] ||
  { kill "$serving" 2>/dev/null || true; cat "$work/serve.log" >&2; fail "--serve did not serve the folder"; }
kill -TERM "$serving"
wait "$serving" || { cat "$work/serve.log" >&2; fail "--serve did not end cleanly on SIGTERM"; }
for _ in $(seq 50); do
  pgrep -f "$root/usr/bin/quorvelplus-php" >/dev/null || break
  sleep 0.1
done
! pgrep -f "$root/usr/bin/quorvelplus-php" >/dev/null || fail "a PHP process outlives --serve"

echo "package test: passed ($deb)"
