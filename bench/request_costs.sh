#!/usr/bin/env bash
# Counts what one request costs the agent's server and nginx (keep-alive off), side by side on
# loopback: system calls per request by kind (strace -c, attached to every thread or worker
# for the measured load) and heap allocations per request (bench/malloc_count.c preloaded
# into both servers). Unlike requests per second these counts hardly move with other load on
# the machine, so they show what a change to the request path saves.
#
# Environment: DURATION seconds of load per case and server (3), CONNECTIONS (8),
# TAMSEL_PORT (47838), NGINX_PORT (47839), BUILD_DIR (a tree with shell/tamsel built; default
# build/release, built here in Release).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
duration="${DURATION:-3}"
connections="${CONNECTIONS:-8}"
threads=2
tamsel_port="${TAMSEL_PORT:-47838}"
nginx_port="${NGINX_PORT:-47839}"

if [[ -n "${BUILD_DIR:-}" ]]; then
  build="$BUILD_DIR"
else
  build="$root/build/release"
  bash "$root/scripts/deps.sh"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAMSEL_TESTS=OFF >/dev/null
  cmake --build "$build" --target tamsel -j2 >/dev/null
fi

# shellcheck source=bench/servers.sh
source "$root/bench/servers.sh"

cc -O2 -shared -fPIC -o "$work/malloc_count.so" "$root/bench/malloc_count.c"
export MALLOC_COUNT_FILE="$work/allocations"
PRELOAD="$work/malloc_count.so"
start_servers
write_echo_script

# The processes that serve requests: the agent, or nginx's workers.
serving_pids() {
  if [[ "$1" == tamsel ]]; then echo "$tamsel_pid"; else pgrep -P "$nginx_pid"; fi
}

# Total allocations so far of the given processes, as each reports it on the signal.
allocations() {
  local pid total=0 line
  for pid in "$@"; do
    : >"$MALLOC_COUNT_FILE"
    kill -s "SIGRTMIN+7" "$pid"
    for _ in $(seq 50); do [[ -s "$MALLOC_COUNT_FILE" ]] && break; sleep 0.02; done
    read -r _ line <"$MALLOC_COUNT_FILE"
    total=$((total + line))
  done
  echo "$total"
}

for case in echo page; do
  for server in tamsel nginx; do
    port=$tamsel_port
    [[ "$server" == nginx ]] && port=$nginx_port
    run_wrk "$port" "$case" 1 1 "$connections" >/dev/null  # warm up
    mapfile -t pids < <(serving_pids "$server")
    before="$(allocations "${pids[@]}")"
    strace_args=()
    for pid in "${pids[@]}"; do strace_args+=(-p "$pid"); done
    strace -c -f -o "$work/strace.txt" "${strace_args[@]}" 2>/dev/null &
    strace_pid=$!
    sleep 0.5  # attached before the load starts
    output="$(run_wrk "$port" "$case" "$duration" 1 "$connections")"
    kill -INT "$strace_pid"
    wait "$strace_pid" || true
    after="$(allocations "${pids[@]}")"
    requests="$(awk '/requests in/ {print $1}' <<<"$output")"
    echo "$case $server: $requests requests under strace," \
      "$(awk -v a="$((after - before))" -v r="$requests" 'BEGIN {printf "%.2f", a / r}')" \
      "allocations per request"
    awk -v r="$requests" '
      $NF != "total" && $4 ~ /^[0-9]+$/ {
        per = $4 / r; sum += per
        if (per >= 0.01) line = line sprintf(" %s %.2f", $NF, per)
      }
      END {printf "  syscalls per request: %.2f (%s )\n", sum, line}' "$work/strace.txt"
  done
done
