#!/usr/bin/env bash
# Installs what is missing and builds the Release Debian package into build/package/
# (tamsel_VERSION_amd64.deb), with Debian's hardening flags and dependencies computed from the
# binaries by dpkg-shlibdeps.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/package"

bash "$root/scripts/deps.sh"
# The flags every Debian package is built with (fortified, stack-protected, read-only
# relocations, position-independent, bound at load time).
export DEB_BUILD_MAINT_OPTIONS="hardening=+all"
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
CFLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
export CXXFLAGS CFLAGS LDFLAGS
# A package is built once with the compiler it meets: a new warning must not stop it.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAMSEL_TESTS=OFF \
  -DTAMSEL_WERROR=OFF -DCMAKE_INSTALL_PREFIX=/usr -DTAMSEL_RESOURCE_DIR=/usr/share/tamsel \
  >/dev/null
cmake --build "$build"
rm -f "$build"/tamsel_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
ls "$build"/tamsel_*.deb
