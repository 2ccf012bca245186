#!/usr/bin/env bash
# Slow clients against the headless agent on loopback: 2,000 slowloris connections (heads
# that never end, slowhttptest -H) and 2,000 slow-body connections (slowhttptest -B) held
# open at once while a normal client's ECHO is timed twice a second. The agent runs with the
# descriptor limit of a default desktop session (1,024, soft and hard), the hardest case.
# Not part of CI. Every run is bounded: slowhttptest by DURATION, each ECHO by curl's
# --max-time.
# Usage: bench/slow_clients.sh   (DURATION=60 CONNECTIONS=2000 to change; BUILD_DIR=DIR runs
# the tamsel already built there instead of building a Release one)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
duration="${DURATION:-60}"
connections="${CONNECTIONS:-2000}"
port="${TAMSEL_PORT:-47838}"

if [[ -n "${BUILD_DIR:-}" ]]; then
  build="$BUILD_DIR"
else
  build="$root/build/release"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAMSEL_TESTS=OFF >/dev/null
  cmake --build "$build" --target tamsel -j2 >/dev/null
fi

work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

prlimit --nofile=1024:1024 "$build/shell/tamsel" --headless --port "$port" --log-level error \
  >"$work/tamsel.log" 2>&1 &
agent=$!
pids+=("$agent")
url="http://127.0.0.1:$port/QVTPrinterServer"
for _ in $(seq 100); do
  curl -s -o /dev/null --max-time 1 -d command=ECHO "$url" && break
  sleep 0.1
done

# slowhttptest needs a descriptor per connection.
ulimit -n "$(ulimit -Hn)"
slowhttptest -H -c "$connections" -r 500 -i 10 -l "$duration" -t GET -u "$url" -p 3 \
  >"$work/slowloris.log" 2>&1 &
pids+=($!)
slowhttptest -B -c "$connections" -r 500 -i 10 -s 65536 -l "$duration" -t POST -u "$url" -p 3 \
  >"$work/slowbody.log" 2>&1 &
pids+=($!)

# The ECHO of a normal client, timed while the slow connections are held open; each line
# holds when it started (seconds into the run), its status and how long it took.
: >"$work/echo.times"
fds_peak=0
rss_peak=0
started=$EPOCHREALTIME
end=$((SECONDS + duration))
while ((SECONDS < end)); do
  at=$(awk -v now="$EPOCHREALTIME" -v start="$started" 'BEGIN { printf "%.1f", now - start }')
  # A failed exchange (reset, closed unanswered, timed out) counts with status 000.
  took=$(curl -s -o /dev/null --max-time 5 -w '%{http_code} %{time_total}' -d command=ECHO "$url") ||
    took="000 ${took##* }"
  echo "$at $took" >>"$work/echo.times"
  fds=$(ls "/proc/$agent/fd" 2>/dev/null | wc -l)
  ((fds > fds_peak)) && fds_peak=$fds
  sleep 0.5
done
rss_peak=$(awk '/VmHWM/ {print $2}' "/proc/$agent/status")

# Latency figures of the ECHOs whose start the filter selects.
report() {
  awk "$1" "$work/echo.times" | sort -k3 -n | awk -v title="$2" '
    { t[NR] = $3; if ($2 != "200") failed++; if ($3 > 1) slow++ }
    END {
      printf "  %s: requests %d, failed %d, over 1 s %d", title, NR, failed + 0, slow + 0
      if (NR > 0) printf ", p50 %.3f s, p99 %.3f s, max %.3f s", t[int(NR * 0.5) + 1], t[int(NR * 0.99) + 1], t[NR]
      printf "\n"
    }'
}
echo "ECHO while $connections slowloris and $connections slow-body connections were held open:"
report '1' "whole run"
report '$1 < 5' "opening flood (first 5 s)"
echo "  agent: peak descriptors $fds_peak, peak RSS $((rss_peak / 1024)) MiB"
awk '$2 != "200" || $3 > 1 { printf "  slow or failed at %s s: status %s after %s s\n", $1, $2, $3 }' \
  "$work/echo.times"
echo "slowhttptest summaries (last status):"
for log in slowloris slowbody; do
  sed 's/\x1b\[[0-9;]*[A-Za-z]//g' "$work/$log.log" |
    grep -E "^\s*(test type|number of connections|closed|pending|connected|error|service available)" |
    tail -6 | sed "s/^/  $log: /" || true
done
