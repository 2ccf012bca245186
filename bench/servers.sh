# Sourced by the HTTP benchmarks: starts the headless agent and nginx side by side on loopback
# and waits for both. The caller sets root, build, threads, tamsel_port and nginx_port, and
# may set PRELOAD (a library preloaded into both servers) and NGINX_DEFERRED (nginx accepts a
# connection only once its first bytes are in). Makes the private directory work,
# and sets tamsel_pid and nginx_pid; both servers stop and the directory goes however the
# script ends.

work="$(mktemp -d)"
tamsel_pid=""
nginx_pid=""

stop_servers() {
  if [[ -n "$tamsel_pid" ]]; then kill "$tamsel_pid" 2>/dev/null && wait "$tamsel_pid" 2>/dev/null; fi
  if [[ -n "$nginx_pid" ]]; then kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null; fi
  tamsel_pid=""
  nginx_pid=""
}
trap 'stop_servers; rm -rf "$work"' EXIT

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

# nginx with keep-alive off, serving resources/ and the fixed ECHO reply with the CORS header.
write_nginx_conf() {
  local nginx_user=""
  if ((EUID == 0)); then nginx_user="user root;"; fi
  mkdir -p "$work/nginx"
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
    listen 127.0.0.1:$nginx_port${NGINX_DEFERRED:+ deferred};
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
}

start_servers() {
  LD_PRELOAD="${PRELOAD:-}" "$build/shell/tamsel" --headless --port "$tamsel_port" \
    --log-level error >"$work/tamsel.log" 2>&1 &
  tamsel_pid=$!
  write_nginx_conf
  LD_PRELOAD="${PRELOAD:-}" nginx -c "$work/nginx.conf" -p "$work/nginx" &
  nginx_pid=$!
  wait_for_port "$tamsel_port"
  wait_for_port "$nginx_port"
  # A server that could not listen has ended; what answers on its port is something else.
  local pid
  for pid in "$tamsel_pid" "$nginx_pid"; do
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "bench: a server did not start (port taken?):" >&2
      cat "$work/tamsel.log" "$work/nginx/error.log" >&2 2>/dev/null || true
      exit 1
    fi
  done
}

# The wrk script of the ECHO case: POST /QVTPrinterServer with the form body command=ECHO.
write_echo_script() {
  cat >"$work/echo.lua" <<'LUA'
wrk.method = "POST"
wrk.body = "command=ECHO"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
wrk.headers["Connection"] = "close"
LUA
}

# Runs wrk against one case on a port with the given duration, threads and connections;
# prints wrk's report. Every request on a connection of its own ("Connection: close").
run_wrk() {
  local port=$1 case=$2 seconds=$3 wrk_threads=$4 wrk_connections=$5
  if [[ "$case" == echo ]]; then
    wrk -t"$wrk_threads" -c"$wrk_connections" -d"${seconds}s" --latency -s "$work/echo.lua" \
      "http://127.0.0.1:$port/QVTPrinterServer"
  else
    wrk -t"$wrk_threads" -c"$wrk_connections" -d"${seconds}s" --latency \
      -H "Connection: close" "http://127.0.0.1:$port/"
  fi
}
