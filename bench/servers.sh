# Sourced by run.sh. Starts each server under test on a free loopback port,
# all serving $WWW, with every file it needs under $WORK. A start leaves the
# base address in SERVER_URL and the ids of the server's top processes in
# SERVER_PIDS; stop_server ends them.

# start_display: a virtual X display for the window, once per run.
start_display() {
  [[ -n ${XVFB_DISPLAY:-} ]] && return 0
  local display_file=$WORK/display tries=0
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$display_file" >"$LOGS/xvfb.log" 2>&1 &
  STARTED_PIDS+=("$!")
  until [[ -s $display_file ]]; do
    ((tries++ < 100)) || { echo "error: Xvfb did not start" >&2; cat "$LOGS/xvfb.log" >&2; return 1; }
    sleep 0.1
  done
  XVFB_DISPLAY=:$(tr -d '[:space:]' <"$display_file")
}

# start_quorvel LEVEL: the real window, Start pressed, logging at LEVEL (0 None, 1 Basic),
# run under the command in the array RUN_UNDER when one is set (a profiler, say).
start_quorvel() {
  local level=$1 port home=$WORK/home-quorvel-level$1 log=$LOGS/quorvel-level$1.log
  start_display
  port=$(free_port)
  mkdir -p "$home"
  # The window reads its settings from $HOME/.QuorvelWebServer at start.
  cat >"$home/.QuorvelWebServer" <<EOF
QuorvelWebServerDocRoot=$WWW
QuorvelWebServerPort=$port
QuorvelWebServerDefaultDoc=index.php
QuorvelWebServerDynamicFileExt=php
QuorvelWebServerFrontController=1
QuorvelWebServerPhpProcesses=$PHP_FPM_WORKERS
EOF
  spawn "$log" env HOME="$home" DISPLAY="$XVFB_DISPLAY" NO_AT_BRIDGE=1 \
    QUORVEL_BENCH_LOG_LEVEL="$level" "${RUN_UNDER[@]}" "$BENCH_HOST"
  SERVER_PIDS=("$SPAWNED_PID")
  SERVER_URL=http://127.0.0.1:$port
  wait_http "$SERVER_URL/$FIXTURE_SMALL" "$SPAWNED_PID" "$log"
  QUORVEL_PHP_PROCESSES=$(count_php_processes "$SPAWNED_PID")
}

readonly POOL_START_SECONDS=10

# count_php_processes PID: the processes serving scripts under the program
# PID (the children of its pool's keeper), once they number PHP_FPM_WORKERS
# or the wait is over.
count_php_processes() {
  local count tries=0 keeper
  while :; do
    count=0
    for keeper in $(children_of "$1"); do
      count=$((count + $(children_of "$keeper" | wc -l)))
    done
    ((count >= PHP_FPM_WORKERS || tries++ >= POOL_START_SECONDS * 10)) && break
    sleep 0.1
  done
  echo "$count"
}

# start_php_builtin: PHP's built-in web server, as a user would start it.
start_php_builtin() {
  local port log=$LOGS/php-builtin.log
  port=$(free_port)
  spawn "$log" php -S "127.0.0.1:$port" -t "$WWW"
  SERVER_PIDS=("$SPAWNED_PID")
  SERVER_URL=http://127.0.0.1:$port
  wait_http "$SERVER_URL/$FIXTURE_SMALL" "$SPAWNED_PID" "$log"
}

# spawn_fpm DIR WORKERS: php-fpm with a fixed pool of WORKERS workers
# listening on DIR/php-fpm.sock (the socket may take a moment to appear);
# its master's id is left in SPAWNED_PID.
spawn_fpm() {
  local dir=$1 workers=$2 log=$LOGS/php-fpm.log
  cat >"$dir/php-fpm.conf" <<EOF
[global]
pid = $dir/php-fpm.pid
error_log = $log
daemonize = no

[bench]
listen = $dir/php-fpm.sock
listen.mode = 0666
pm = static
pm.max_children = $workers
EOF
  # The benchmark runs as root; php-fpm refuses that without being told.
  spawn "$log.out" php-fpm8.2 --nodaemonize --allow-to-run-as-root --fpm-config "$dir/php-fpm.conf"
}

# start_nginx_fpm: nginx serving files itself and PHP through php-fpm with a
# fixed pool of PHP_FPM_WORKERS workers.
start_nginx_fpm() {
  local port dir=$WORK/nginx log=$LOGS/nginx.log
  port=$(free_port)
  mkdir -p "$dir"
  cat >"$dir/nginx.conf" <<EOF
daemon off;
worker_processes auto;
pid $dir/nginx.pid;
error_log $log warn;
events { worker_connections 1024; }
http {
  include /etc/nginx/mime.types;
  default_type application/octet-stream;
  access_log off;
  sendfile on;
  client_body_temp_path $dir/client_body;
  proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi;
  scgi_temp_path $dir/scgi;
  server {
    listen 127.0.0.1:$port;
    root $WWW;
    index index.php;
    location ~ \.php\$ {
      include /etc/nginx/fastcgi.conf;
      fastcgi_pass unix:$dir/php-fpm.sock;
    }
    # What a framework's documentation asks for: every path that names no
    # file goes to its front controller.
    location /$(dirname "$FIXTURE_ROUTER")/ {
      try_files \$uri \$uri/ /$FIXTURE_ROUTER?\$query_string;
    }
  }
}
EOF
  spawn_fpm "$dir" "$PHP_FPM_WORKERS"
  SERVER_PIDS=("$SPAWNED_PID")
  spawn "$log.out" nginx -e "$log" -p "$dir" -c "$dir/nginx.conf"
  SERVER_PIDS+=("$SPAWNED_PID")
  SERVER_URL=http://127.0.0.1:$port
  wait_http "$SERVER_URL/$FIXTURE_HELLO" "$SPAWNED_PID" "$log"
}

# stop_server: ends the processes of the server started last.
stop_server() {
  local pid
  for pid in "${SERVER_PIDS[@]}"; do
    stop_pid "$pid"
  done
  SERVER_PIDS=()
}
