#!/usr/bin/env bash
# Measures the agent's HTTP server against nginx with keep-alive off, side by side on loopback:
# (a) the ECHO command (POST /QVTPrinterServer, form body command=ECHO) and (b) GET / of the
# test page, each request on a connection of its own ("Connection: close"). Rounds alternate
# between the two servers; the median of the rounds is reported with the p99 latency, the peak
# resident memory of each server and the ratio tamsel/nginx of requests per second.
#
# Environment: ROUNDS (3), DURATION seconds per run (10), CONNECTIONS (32), THREADS (2),
# TAMSEL_PORT (47838), NGINX_PORT (47839), BUILD_DIR (build/release), NGINX_DEFERRED (unset;
# when set, nginx too accepts a connection only once its first bytes are in).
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

# shellcheck source=bench/servers.sh
source "$root/bench/servers.sh"

start_servers
write_echo_script

# Runs one wrk measurement; prints "requests-per-second p99".
measure() {
  local port=$1 case=$2 output
  output="$(run_wrk "$port" "$case" "$duration" "$threads" "$connections")"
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
