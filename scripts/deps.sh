#!/usr/bin/env bash
# Installs the Debian packages Tamsel needs to build, run, test and benchmark, skipping
# those already present. Run as root on Debian 12.
set -euo pipefail

packages=(
  # build
  g++ cmake ninja-build pkg-config git ccache
  libasio-dev libcli11-dev nlohmann-json3-dev libpcre2-dev zlib1g-dev libssl-dev libcups2-dev
  libavahi-client-dev libnatpmp-dev
  # run
  media-types qt6-base-dev librsvg2-bin fonts-dejavu-core
  # test
  libgtest-dev libgmock-dev curl cups-daemon cups-client cups-bsd iproute2
  dbus-daemon avahi-daemon avahi-utils miniupnpd-nftables nftables natpmpc util-linux procps
  clang libfuzzer-14-dev libclang-rt-14-dev
  chromium nodejs
  xvfb xdotool trayer x11-apps netpbm desktop-file-utils
  # package
  dpkg-dev file lintian debootstrap man-db
  # benchmark
  libbenchmark-dev wrk nginx-light slowhttptest
)

# Some builds of nodejs bring npm along; Debian's own npm is a package of its own.
if ! command -v npm >/dev/null; then
  packages+=(npm)
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

if ((${#missing[@]})); then
  echo "deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  apt-get install -o DPkg::Lock::Timeout=600 -y --no-install-recommends "${missing[@]}"
fi
