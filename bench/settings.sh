# Sourced by run.sh and floor.sh after they set BENCH_DIR and REPO_DIR: the
# settings both take from the environment (see run.sh), the helpers, and the
# Release build.

BENCH_DURATION=${BENCH_DURATION:-10}
BENCH_WARMUP=${BENCH_WARMUP:-2}
BENCH_CONNECTIONS=${BENCH_CONNECTIONS:-8}
BENCH_THREADS=${BENCH_THREADS:-1}
BENCH_IDLE_WAIT=${BENCH_IDLE_WAIT:-30}
BENCH_ROUNDS=${BENCH_ROUNDS:-1}
BENCH_OUTPUT_DIR=${BENCH_OUTPUT_DIR:-$BENCH_DIR}
BUILD_DIR=${BUILD_DIR:-$REPO_DIR/build-bench}
BENCH_HOST=$BUILD_DIR/quorvel_bench_host
# A command the program runs under (see start_quorvel); none by default.
RUN_UNDER=()

# Scripts run side by side in as many processes as Quorvel+ starts by default
# (twice the cores, at least four, at most the window's 64): php-fpm gets as
# many workers, and Quorvel+'s window is given the same number.
PHP_FPM_WORKERS=$((2 * $(getconf _NPROCESSORS_ONLN)))
((PHP_FPM_WORKERS >= 4)) || PHP_FPM_WORKERS=4
((PHP_FPM_WORKERS <= 64)) || PHP_FPM_WORKERS=64

source "$BENCH_DIR/processes.sh"
source "$BENCH_DIR/fixtures.sh"
source "$BENCH_DIR/servers.sh"
source "$BENCH_DIR/measure.sh"

# build_release TARGET...: the Release build of the given targets in BUILD_DIR.
build_release() {
  echo "Building the Release build in $BUILD_DIR"
  cmake -S "$REPO_DIR" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release \
    -DQUORVEL_BUILD_TESTS=OFF -DQUORVEL_BUILD_BENCH=ON >/dev/null
  cmake --build "$BUILD_DIR" --target "$@" -j"$(nproc)"
}

# make_work_folder NAME: a temporary folder, removed at exit with every
# process the run started, holding the fixtures (WWW), the servers' logs
# (LOGS) and the raw results (RESULTS, SKIPPED).
make_work_folder() {
  WORK=$(mktemp -d "/tmp/quorvel-$1.XXXXXX")
  chmod 755 "$WORK"
  WWW=$WORK/www
  LOGS=$WORK/logs
  RESULTS=$WORK/results.tsv
  SKIPPED=$WORK/skipped.tsv
  mkdir -p "$LOGS"
  : >"$RESULTS"
  : >"$SKIPPED"
  trap 'stop_started; rm -rf "$WORK"' EXIT
  trap 'exit 130' INT TERM
  make_fixtures "$WWW"
}
