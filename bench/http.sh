#!/usr/bin/env bash
# Measures the agent's HTTP server against nginx with keep-alive off, side by side on loopback:
# (a) the ECHO command (POST /QVTPrinterServer, form body command=ECHO) and (b) GET / of the
# test page, each request on a connection of its own ("Connection: close"). Rounds alternate
# between the two servers; the median of the rounds is reported with the p99 latency, the peak
# resident memory of each server and the ratio tamsel/nginx of requests per second.
#
# Environment: ROUNDS (3), DURATION seconds per run (10), CONNECTIONS (32), THREADS (2),
# TAMSEL_PORT (47838), NGINX_PORT (47839), BUILD_DIR (build/release).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build/release}"
rounds="${ROUNDS:-3}"
duration="${DURATION:-10}"
connections="${CONNECTIONS:-32}"
threads="${THREADS:-2}"
tamsel_port="${TAMSEL_PORT:-47838}"
nginx_port="${NGINX_PORT:-47839}"

bash "$root/scripts/deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAMSEL_TESTS=OFF >/dev/null
cmake --build "$build" --target tamsel -j2

work="$(mktemp -d)"
tamsel_pid=""
nginx_pid=""
cleanup() {
  [[ -n "$tamsel_pid" ]] && kill "$tamsel_pid" 2>/dev/null && wait "$tamsel_pid" 2>/dev/null
  [[ -n "$nginx_pid" ]] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Waits (at most 10 s) until something accepts connections on the loopback port.
wait_for_port() {
  local deadline=$((SECONDS + 10))
  until (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; do
    if ((SECONDS >= deadline)); then
      echo "bench: nothing listens on port $1" >&2
      exit 1
    fi
    sleep 0.1
  done
}

"$build/shell/tamsel" --headless --port "$tamsel_port" --log-level error >"$work/tamsel.log" 2>&1 &
tamsel_pid=$!

mkdir -p "$work/nginx"
nginx_user=""
if ((EUID == 0)); then nginx_user="user root;"; fi
cat >"$work/nginx.conf" <<CONF
$nginx_user
daemon off;
worker_processes $threads;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log error;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_timeout 0;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  types { text/html html; }
  server {
    listen 127.0.0.1:$nginx_port;
    root $root/resources;
    index index.html;
    location = /QVTPrinterServer {
      default_type "text/plain; charset=utf-8";
      add_header Access-Control-Allow-Origin "*";
      return 200 "ECHO:OK";
    }
  }
}
CONF
nginx -c "$work/nginx.conf" -p "$work/nginx" &
nginx_pid=$!

wait_for_port "$tamsel_port"
wait_for_port "$nginx_port"

cat >"$work/echo.lua" <<'LUA'
wrk.method = "POST"
wrk.body = "command=ECHO"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
wrk.headers["Connection"] = "close"
LUA

# Runs one wrk measurement; prints "requests-per-second p99".
measure() {
  local port=$1 case=$2 output
  if [[ "$case" == echo ]]; then
    output="$(wrk -t"$threads" -c"$connections" -d"${duration}s" --latency -s "$work/echo.lua" \
      "http://127.0.0.1:$port/QVTPrinterServer")"
  else
    output="$(wrk -t"$threads" -c"$connections" -d"${duration}s" --latency \
      -H "Connection: close" "http://127.0.0.1:$port/")"
  fi
  if grep -q "Non-2xx" <<<"$output"; then
    echo "bench: $case on port $port answered errors:" >&2
    echo "$output" >&2
    exit 1
  fi
  echo "$(awk '/^Requests\/sec:/ {print $2}' <<<"$output") $(awk '$1 == "99%" {print $2}' <<<"$output")"
}

# Peak resident memory in KiB of a process and its children (nginx runs workers).
peak_rss() {
  local total=0 pid
  for pid in $1 $(pgrep -P "$1" || true); do
    total=$((total + $(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status")))
  done
  echo "$total"
}

median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

declare -A rates latencies
for ((round = 1; round <= rounds; round++)); do
  for case in echo page; do
    for server in tamsel nginx; do
      port=$tamsel_port
      [[ "$server" == nginx ]] && port=$nginx_port
      read -r rate p99 < <(measure "$port" "$case")
      echo "round $round: $case $server $rate req/s, p99 $p99"
      rates[$case.$server]+="$rate "
      latencies[$case.$server]+="$p99 "
    done
  done
done

echo
printf '%-6s %-7s %12s %14s  %s\n' case server "req/s" "peak RSS KiB" "p99 of each round"
for case in echo page; do
  for server in tamsel nginx; do
    pid=$tamsel_pid
    [[ "$server" == nginx ]] && pid=$nginx_pid
    printf '%-6s %-7s %12s %14s  %s\n' "$case" "$server" \
      "$(tr ' ' '\n' <<<"${rates[$case.$server]}" | grep . | median)" \
      "$(peak_rss "$pid")" \
      "$(tr ' ' '\n' <<<"${latencies[$case.$server]}" | grep . | tr '\n' ' ')"
  done
  tamsel_rate="$(tr ' ' '\n' <<<"${rates[$case.tamsel]}" | grep . | median)"
  nginx_rate="$(tr ' ' '\n' <<<"${rates[$case.nginx]}" | grep . | median)"
  echo "$case ratio tamsel/nginx: $(awk -v t="$tamsel_rate" -v n="$nginx_rate" 'BEGIN {printf "%.2f", t / n}')"
done
