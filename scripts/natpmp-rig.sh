#!/usr/bin/env bash
# A real NAT-PMP gateway (miniupnpd) for the port mapping tests, in network namespaces made here.
#
#   scripts/natpmp-rig.sh start DIR   starts it and prints the line TAMSEL_NATPMP_RIG=DIR once
#                                     the gateway answers
#   scripts/natpmp-rig.sh stop DIR    stops everything and waits until it is gone
#
# Three holders, each with its own network and PID namespaces (DIR/<name>.pid holds the PID to
# give nsenter --target):
#   gateway   miniupnpd with NAT-PMP on; its outside interface wan0 has 192.0.3.1/24 (an
#             address the daemon accepts as public, and one that exists only in here), its
#             inside interface gw0 has 10.47.0.1/24
#   lan       lan0 with 10.47.0.2/24 joined to gw0 by a veth pair, default route through the
#             gateway: a program run here gets its mappings from miniupnpd
#   isolated  the loopback interface only, no route: a program run here has no gateway
# miniupnpd keeps its leases in DIR/leases ("TCP:EXTERNALPORT:10.47.0.2:INTERNALPORT:EXPIRY:..."
# per line) and its /run files in a private tmpfs; its nftables table lives in the gateway's
# namespace and dies with it.
set -euo pipefail
# shellcheck source=scripts/namespaces.sh
source "$(dirname "$0")/namespaces.sh"

holders=(gateway lan isolated)

usage() {
  echo "usage: $0 start|stop DIR" >&2
  exit 2
}

write_configuration() {
  local dir="$1"
  cat >"$dir/miniupnpd.conf" <<CONF
ext_ifname=wan0
listening_ip=gw0
port=0
enable_natpmp=yes
enable_upnp=no
lease_file=$dir/leases
system_uptime=no
secure_mode=yes
uuid=3b1e8f8e-5f7c-4a57-9a0c-7a6d2c1b0e47
upnp_table_name=tamsel
upnp_nat_table_name=tamsel
upnp_forward_chain=miniupnpd
upnp_nat_chain=prerouting_miniupnpd
upnp_nat_postrouting_chain=postrouting_miniupnpd
allow 1-65535 10.47.0.0/24 1-65535
deny 0-65535 0.0.0.0/0 0-65535
CONF
  cat >"$dir/miniupnpd.nft" <<CONF
table inet tamsel {
  chain forward {
    type filter hook forward priority 0; policy accept;
    jump miniupnpd
  }
  chain miniupnpd {
  }
  chain prerouting {
    type nat hook prerouting priority -100; policy accept;
    jump prerouting_miniupnpd
  }
  chain postrouting {
    type nat hook postrouting priority 100; policy accept;
    jump postrouting_miniupnpd
  }
  chain prerouting_miniupnpd {
  }
  chain postrouting_miniupnpd {
  }
}
CONF
}

# The gateway answers a public address request from the LAN namespace.
gateway_answers() {
  holder_enter "$1" lan "--net" natpmpc -g 10.47.0.1
}

start() {
  local dir="$1"
  rm -rf "$dir"
  mkdir -p "$dir"
  write_configuration "$dir"
  holder_start "$dir" lan "--net" 'ip link set lo up' &&
    holder_start "$dir" isolated "--net" 'ip link set lo up' &&
    holder_start "$dir" gateway "--net --mount --propagation private" '
      mount -t tmpfs tmpfs /run
      ip link set lo up
      ip link add wan0 type veth peer name wan1
      ip address add 192.0.3.1/24 dev wan0
      ip link set wan0 up
      ip link set wan1 up
      sysctl -q -w net.ipv4.ip_forward=1
      nft -f "$1/miniupnpd.nft"' "$dir" &&
    holder_enter "$dir" gateway "--net" sh -c '
      ip link add gw0 type veth peer name lan0 netns "$1"
      ip address add 10.47.0.1/24 dev gw0
      ip link set gw0 up' gateway "$(cat "$dir/lan.pid")" &&
    holder_enter "$dir" lan "--net" sh -c '
      ip address add 10.47.0.2/24 dev lan0
      ip link set lan0 up
      ip route add default via 10.47.0.1' || {
    stop "$dir"
    return 1
  }
  holder_enter "$dir" gateway "--net --mount --pid" \
    miniupnpd -d -f "$dir/miniupnpd.conf" >"$dir/miniupnpd.log" 2>&1 </dev/null &
  if ! wait_until "$namespace_deadline_seconds" \
    "miniupnpd did not answer; see $dir/miniupnpd.log" gateway_answers "$dir"; then
    stop "$dir"
    return 1
  fi
  echo "TAMSEL_NATPMP_RIG=$dir"
}

stop() {
  local dir="$1" holder status=0
  for holder in "${holders[@]}"; do
    holder_stop "$dir" "$holder" || status=1
  done
  return "$status"
}

[[ $# -eq 2 ]] || usage
case "$1" in
start) start "$2" ;;
stop) stop "$2" ;;
*) usage ;;
esac
