#!/usr/bin/env bash
# A private D-Bus system bus and avahi-daemon for the service discovery tests.
#
#   scripts/avahi-rig.sh start DIR         starts both and prints the line
#                                          DBUS_SYSTEM_BUS_ADDRESS=unix:path=DIR/bus once the
#                                          daemon answers on that bus
#   scripts/avahi-rig.sh stop DIR          stops everything and waits until it is gone
#   scripts/avahi-rig.sh stop-daemon DIR   stops avahi-daemon only (the bus stays)
#   scripts/avahi-rig.sh start-daemon DIR  starts avahi-daemon again on the same bus
#
# Both run in namespaces of their own (network, mount and PID) made here and gone when the rig
# stops: the daemon sees only that namespace's loopback interface (multicast switched on, as
# the daemon ignores interfaces without it) and keeps its /run files in a private tmpfs, so the
# machine's own bus and daemon are never touched. Clients anywhere reach the rig through the
# bus socket DIR/bus. The daemon's host name is "tamsel-rig", so records resolve to
# "tamsel-rig.local".
set -euo pipefail
# shellcheck source=scripts/namespaces.sh
source "$(dirname "$0")/namespaces.sh"

usage() {
  echo "usage: $0 start|stop|stop-daemon|start-daemon DIR" >&2
  exit 2
}

write_configuration() {
  local dir="$1"
  cat >"$dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$dir/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
  cat >"$dir/avahi-daemon.conf" <<CONF
[server]
host-name=tamsel-rig
domain-name=local
use-ipv4=yes
use-ipv6=yes
allow-interfaces=lo
enable-dbus=yes
ratelimit-interval-usec=1000000
ratelimit-burst=1000

[wide-area]
enable-wide-area=no

[publish]
publish-hinfo=no
publish-workstation=no

[reflector]
enable-reflector=no
CONF
}

daemon_answers() {
  DBUS_SYSTEM_BUS_ADDRESS="unix:path=$1/bus" avahi-resolve-host-name -4 tamsel-rig.local
}

daemon_gone() {
  ! holder_enter "$1" avahi "--mount" test -e /run/avahi-daemon/pid
}

start_daemon() {
  local dir="$1"
  holder_enter "$dir" avahi "--net --mount --pid" \
    env DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/bus" avahi-daemon \
    --file="$dir/avahi-daemon.conf" --no-drop-root --no-chroot --no-rlimits --no-proc-title \
    >>"$dir/avahi-daemon.log" 2>&1 </dev/null &
  wait_until "$namespace_deadline_seconds" \
    "avahi-daemon did not answer; see $dir/avahi-daemon.log" daemon_answers "$dir"
}

stop_daemon() {
  local dir="$1"
  holder_enter "$dir" avahi "--mount --pid" sh -c 'kill "$(cat /run/avahi-daemon/pid)"' || true
  wait_until "$namespace_deadline_seconds" "avahi-daemon did not stop" daemon_gone "$dir"
}

start() {
  local dir="$1"
  rm -rf "$dir"
  mkdir -p "$dir"
  write_configuration "$dir"
  if ! holder_start "$dir" avahi "--net --mount --propagation private" '
    mount -t tmpfs tmpfs /run
    mkdir -p /run/avahi-daemon
    ip link set lo up
    ip link set lo multicast on
    dbus-daemon --config-file="$1/bus.conf" --fork --nopidfile' "$dir" ||
    ! start_daemon "$dir"; then
    holder_stop "$dir" avahi
    return 1
  fi
  echo "DBUS_SYSTEM_BUS_ADDRESS=unix:path=$dir/bus"
}

[[ $# -eq 2 ]] || usage
case "$1" in
start) start "$2" ;;
stop) holder_stop "$2" avahi ;;
stop-daemon) stop_daemon "$2" ;;
start-daemon) start_daemon "$2" ;;
*) usage ;;
esac
