#!/usr/bin/env bash
# A private cupsd for the printing tests.
#
#   scripts/cupsd-rig.sh start DIR   starts it with everything under DIR and prints the line
#                                    CUPS_SERVER=127.0.0.1:PORT once it answers
#   scripts/cupsd-rig.sh stop DIR    stops it and waits until it is gone
#
# The daemon has its own ServerRoot, spool, cache, state and logs under DIR (a link to a
# directory under /tmp that the daemon's unprivileged user can reach), listens on one
# free loopback port only and has three queues made from tests/fixtures/cups, each on a file:
# device under DIR/out, so the bytes a job prints can be read back:
#   colour    colour, input slots Upper, Lower and Manual, prints PDF unchanged
#   mono      monochrome, no input slots, prints PDF unchanged
#   png-only  monochrome, accepts image/png only (no way to print PDF)
# Job files are preserved in DIR/spool so tests can compare what each job received.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
fixtures="$root/tests/fixtures/cups"
queues=(colour mono png-only)
start_deadline_seconds=20

usage() {
  echo "usage: $0 start|stop DIR" >&2
  exit 2
}

free_port() {
  local port attempt
  for attempt in $(seq 1 100); do
    port=$((20000 + RANDOM % 40000))
    if [[ -z "$(ss -Hltn "sport = :$port")" ]]; then
      echo "$port"
      return 0
    fi
  done
  echo "cupsd-rig: no free loopback port found" >&2
  return 1
}

write_configuration() {
  local dir="$1" port="$2"
  mkdir -p "$dir"/{conf/ppd,spool/tmp,cache,state,log,out,bin/filter,bin/backend,bin/daemon}
  # cupsd starts every filter through its exec helper.
  ln -s /usr/lib/cups/daemon/cups-exec "$dir/bin/daemon/cups-exec"

  # The fixtures' filter: copies the document to the device unchanged, once (a real device
  # makes the copies itself), so what a job prints can be compared with what was sent.
  cat >"$dir/bin/filter/passthrough" <<'FILTER'
#!/bin/sh
if [ -n "$6" ]; then exec cat "$6"; else exec cat; fi
FILTER
  chmod 0755 "$dir/bin/filter/passthrough"

  cat >"$dir/conf/cups-files.conf" <<EOF
ServerRoot $dir/conf
RequestRoot $dir/spool
TempDir $dir/spool/tmp
CacheDir $dir/cache
StateDir $dir/state
ServerBin $dir/bin
DataDir /usr/share/cups
AccessLog $dir/log/access_log
ErrorLog $dir/log/error_log
PageLog $dir/log/page_log
Printcap $dir/printcap
User lp
Group lp
SystemGroup root
FileDevice Yes
EOF

  cat >"$dir/conf/cupsd.conf" <<EOF
Listen 127.0.0.1:$port
LogLevel debug
Browsing No
BrowseLocalProtocols none
WebInterface No
DefaultAuthType None
PreserveJobFiles Yes
PreserveJobHistory Yes
MaxJobs 0
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  JobPrivateValues none
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
EOF

  : >"$dir/conf/printers.conf"
  local id=1 queue
  for queue in "${queues[@]}"; do
    cp "$fixtures/$queue.ppd" "$dir/conf/ppd/$queue.ppd"
    cat >>"$dir/conf/printers.conf" <<EOF
<Printer $queue>
PrinterId $id
Info Tamsel test queue $queue
Location Rig shelf $queue
DeviceURI file://$dir/out/$queue
State Idle
Accepting Yes
Shared No
</Printer>
EOF
    id=$((id + 1))
  done
  # cupsd drops privileges for filters; they must reach the spool through DIR.
  chmod -R go+rX "$dir"
}

wait_until_answering() {
  local port="$1" pid="$2" deadline=$((SECONDS + start_deadline_seconds))
  until [[ "$(LC_ALL=C lpstat -h "127.0.0.1:$port" -r 2>/dev/null)" == "scheduler is running" ]]; do
    if ((SECONDS >= deadline)) || ! kill -0 "$pid" 2>/dev/null; then
      return 1
    fi
    sleep 0.1
  done
}

start() {
  local dir="$1" port
  # Only a rig of ours is ever removed to make room for a new one.
  if [[ -d "$dir" && -n "$(ls -A "$dir")" && ! -f "$dir/conf/cups-files.conf" ]]; then
    echo "cupsd-rig: $dir exists and is not a cupsd rig; refusing to replace it" >&2
    return 1
  fi
  stop "$dir"
  if [[ -L "$dir" ]]; then
    rm -rf "$(readlink "$dir")"
  fi
  rm -rf "$dir"
  # cupsd runs filters and backends as lp, and they must reach the spool and the devices
  # whatever the modes of DIR's parents (a checkout under a 0700 directory, say). So the rig
  # lives in a directory of its own under /tmp, and DIR is a link to it.
  local home
  home="$(mktemp -d /tmp/tamsel-cupsd-rig.XXXXXX)"
  chmod 0755 "$home"
  mkdir -p "$(dirname "$dir")"
  ln -s "$home" "$dir"
  dir="$home"
  port="$(free_port)"
  write_configuration "$dir" "$port"
  cupsd -f -c "$dir/conf/cupsd.conf" -s "$dir/conf/cups-files.conf" \
    </dev/null >"$dir/log/cupsd.out" 2>&1 &
  echo $! >"$dir/rig.pid"
  echo "$port" >"$dir/port"
  if ! wait_until_answering "$port" "$(cat "$dir/rig.pid")"; then
    echo "cupsd-rig: cupsd did not answer on 127.0.0.1:$port within" \
      "${start_deadline_seconds}s; see $dir/log" >&2
    stop "$dir"
    return 1
  fi
  echo "CUPS_SERVER=127.0.0.1:$port"
}

stop() {
  local dir="$1" pid deadline
  [[ -f "$dir/rig.pid" ]] || return 0
  pid="$(cat "$dir/rig.pid")"
  rm -f "$dir/rig.pid"
  kill "$pid" 2>/dev/null || return 0
  deadline=$((SECONDS + start_deadline_seconds))
  while kill -0 "$pid" 2>/dev/null; do
    if ((SECONDS >= deadline)); then
      kill -KILL "$pid" 2>/dev/null || true
      break
    fi
    sleep 0.1
  done
}

(($# == 2)) || usage
case "$1" in
  start) start "$2" ;;
  stop) stop "$2" ;;
  *) usage ;;
esac
