#!/usr/bin/env bash
# File benchmarks on loopback, Release build:
#   1. a 1 GiB file downloaded from tamsel-fileserver and from nginx (keep-alive off),
#      alternating rounds, bytes per second side by side;
#   2. the same file uploaded as multipart with curl to tamsel-fileserver --upload:
#      throughput and the server's peak RSS;
#   3. gzip response encoding throughput against `gzip -6` of the same bytes.
# Every loop is bounded by ROUNDS and every transfer by curl's --max-time.
# Usage: bench/files.sh [ROUNDS]   (default 3)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/bench-files"
rounds="${1:-3}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAMSEL_TESTS=OFF \
  -DTAMSEL_BENCH=ON >/dev/null
cmake --build "$build" --target tamsel-fileserver tamsel-gzip-encoder-benchmark -j2 >/dev/null

work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/site" "$work/uploads" "$work/tmp" "$work/nginx"
head -c 1G /dev/urandom >"$work/site/big.bin"
# nginx's workers run as an unprivileged user: let them read the site.
chmod 755 "$work" "$work/site"
chmod 644 "$work/site/big.bin"
size=$(stat -c %s "$work/site/big.bin")

# Starts tamsel-fileserver with the given arguments; sets $url and $server_pid.
start_fileserver() {
  TMPDIR="$work/tmp" "$build/examples/tamsel-fileserver" --port 0 "$@" >"$work/fileserver.out" &
  server_pid=$!
  pids+=("$server_pid")
  for _ in $(seq 100); do
    url=$(grep -o 'http://[^ ]*' "$work/fileserver.out" | head -1 | sed 's|/$||') || true
    [[ -n "$url" ]] && return 0
    sleep 0.1
  done
  echo "tamsel-fileserver did not start" >&2
  exit 1
}

nginx_port=$((20000 + RANDOM % 20000))
cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
worker_processes 2;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 256; }
http {
  access_log off;
  keepalive_timeout 0;
  sendfile on;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server { listen 127.0.0.1:$nginx_port; root $work/site; }
}
CONF
nginx -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
pids+=("$!")
start_fileserver --root "$work/site"
for _ in $(seq 100); do
  curl -s -o /dev/null "http://127.0.0.1:$nginx_port/" && break
  sleep 0.1
done

# Downloads a URL and prints bytes per second; fails when not every byte arrived.
download() {
  local result
  result=$(curl -s --max-time 120 -o /dev/null -w '%{size_download} %{speed_download}' "$1")
  [[ "${result% *}" == "$size" ]] || { echo "incomplete download from $1: $result" >&2; exit 1; }
  echo "${result#* }"
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
mib() { awk -v b="$1" 'BEGIN {printf "%.0f MiB/s", b / 1048576}'; }

echo "== download of a $((size >> 20)) MiB file, $rounds rounds each, alternating"
tamsel_speeds=()
nginx_speeds=()
for _ in $(seq "$rounds"); do
  tamsel_speeds+=("$(download "$url/big.bin")")
  nginx_speeds+=("$(download "http://127.0.0.1:$nginx_port/big.bin")")
done
tamsel_download=$(printf '%s\n' "${tamsel_speeds[@]}" | median)
nginx_download=$(printf '%s\n' "${nginx_speeds[@]}" | median)
echo "tamsel-fileserver: $(mib "$tamsel_download")  nginx: $(mib "$nginx_download")  ratio:" \
  "$(awk -v a="$tamsel_download" -v b="$nginx_download" 'BEGIN {printf "%.2f", a / b}')"
kill "$server_pid"

echo "== multipart upload of the same file with curl -F"
start_fileserver --root "$work/uploads" --upload
upload_speeds=()
for _ in $(seq "$rounds"); do
  upload_speeds+=("$(curl -s --max-time 300 -o /dev/null -w '%{speed_upload}' \
    -F "file=@$work/site/big.bin" "$url/upload")")
  cmp -s "$work/site/big.bin" "$work/uploads/big.bin" || { echo "upload differs" >&2; exit 1; }
done
peak_rss_kib=$(awk '/VmHWM/ {print $2}' "/proc/$server_pid/status")
echo "upload: $(mib "$(printf '%s\n' "${upload_speeds[@]}" | median)")  server peak RSS:" \
  "$((peak_rss_kib / 1024)) MiB  temporary files left: $(find "$work/tmp" -type f | wc -l)"
kill "$server_pid"

echo "== gzip encoding of 256 MiB of /usr/include text"
find /usr/include -type f -name '*.h' -print0 | xargs -0 cat | head -c 256M >"$work/text"
gzip_seconds=$( { /usr/bin/time -f '%e' gzip -6 -c "$work/text" >/dev/null; } 2>&1 )
echo "gzip -6: $(mib "$(awk -v s="$(stat -c %s "$work/text")" -v t="$gzip_seconds" \
  'BEGIN {print s / t}')")"
TAMSEL_BENCH_FILE="$work/text" "$build/bench/tamsel-gzip-encoder-benchmark" \
  --benchmark_min_time=3 2>/dev/null | grep -E 'GZip|Benchmark'
