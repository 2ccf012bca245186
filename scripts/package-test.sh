#!/usr/bin/env bash
# Installs the package the way a user does, in a fresh Debian 12 root, and checks it:
#   apt-get install ./tamsel_*.deb pulls its dependencies; tamsel --version answers; the
#   headless agent answers ECHO; the user unit passes systemd-analyze verify; apt-get remove
#   leaves none of the package's files behind; lintian finds no errors.
# The root is made with debootstrap once and kept as a tarball under /var/cache/tamsel for
# later runs on the same machine. Run as root, after scripts/package.sh.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
mirror="http://deb.debian.org/debian"
# What the root holds besides the minimal base: the unit checker, the manual reader it uses
# for Documentation=, and a client to talk to the agent.
base_packages="systemd,man-db,curl"
cache="/var/cache/tamsel/debootstrap-bookworm-$(echo "$base_packages" | md5sum | cut -c1-8).tar.gz"
port=$((20000 + RANDOM % 40000))
while [[ -n "$(ss -Hltn "sport = :$port")" ]]; do port=$((20000 + RANDOM % 40000)); done

deb="$(ls "$root"/build/package/tamsel_*.deb 2>/dev/null | head -1)"
[[ -n "$deb" ]] || { echo "package-test: no package in build/package; run scripts/package.sh" >&2; exit 1; }

# lintian's errors fail the run; its warnings are printed for the record.
lintian --allow-root --fail-on error --tag-display-limit 0 "$deb" || {
  echo "package-test: lintian reports errors" >&2
  exit 1
}

chroot_dir="$(mktemp -d /tmp/tamsel-package-test.XXXXXX)"
agent_pid=""
cleanup() {
  if [[ -n "$agent_pid" ]]; then kill "$agent_pid" 2>/dev/null || true; fi
  umount "$chroot_dir/proc" 2>/dev/null || true
  rm -rf --one-file-system "$chroot_dir"
}
trap cleanup EXIT
in_root() { chroot "$chroot_dir" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
  LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"; }

if [[ ! -f "$cache" ]]; then
  echo "package-test: making a Debian 12 root with debootstrap (cached in $cache)"
  debootstrap --variant=minbase --include="$base_packages" bookworm "$chroot_dir" "$mirror" \
    >"$chroot_dir.debootstrap.log" 2>&1 || { cat "$chroot_dir.debootstrap.log" >&2; exit 1; }
  rm -f "$chroot_dir.debootstrap.log"
  mkdir -p "$(dirname "$cache")"
  tar -C "$chroot_dir" -czf "$cache.partial" . && mv "$cache.partial" "$cache"
else
  tar -C "$chroot_dir" -xzf "$cache"
fi
# The root's own mode comes from mktemp (0700): open it, as a system's root is, for the
# package scripts that drop privileges.
chmod 0755 "$chroot_dir"
mount -t proc proc "$chroot_dir/proc"
cp /etc/resolv.conf "$chroot_dir/etc/resolv.conf"
cp "$deb" "$chroot_dir/tmp/"
package="/tmp/$(basename "$deb")"

in_root apt-get update -qq
touch "$chroot_dir/tmp/before-install"
# Recommended packages (the print service) are left out to keep the run short; what the
# binaries need must come with the package's own dependencies.
in_root apt-get install -y -qq --no-install-recommends "$package" >/dev/null
in_root dpkg -L tamsel >"$chroot_dir/tmp/package-files"

version="$(in_root tamsel --version)"
echo "package-test: $version"
[[ "$version" == "tamsel "* ]] || { echo "package-test: unexpected --version: $version" >&2; exit 1; }

in_root systemd-analyze verify /usr/lib/systemd/user/tamsel.service

# exec, so that the background job's pid is the agent's own.
(exec chroot "$chroot_dir" env -i PATH=/usr/bin:/bin HOME=/root tamsel --headless --port "$port") &
agent_pid=$!
reply=""
for _ in $(seq 1 100); do
  reply="$(in_root curl -s -d command=ECHO "http://127.0.0.1:$port/QVTPrinterServer" || true)"
  [[ "$reply" == "ECHO:OK" ]] && break
  sleep 0.1
done
[[ "$reply" == "ECHO:OK" ]] || { echo "package-test: the installed agent did not answer ECHO" >&2; exit 1; }
echo "package-test: the installed headless agent answers ECHO"
# The page client is served from the installed resources.
cmp <(in_root curl -s "http://127.0.0.1:$port/tamsel.js") "$root/clients/js/tamsel.js" || {
  echo "package-test: the installed agent does not serve the page client" >&2
  exit 1
}
kill "$agent_pid"
wait "$agent_pid" || true
agent_pid=""

in_root apt-get remove -y -qq tamsel >/dev/null
left=()
while IFS= read -r path; do
  # Directories other packages share (/usr/bin, ...) stay; the package's own files must go.
  if [[ -e "$chroot_dir$path" && ! -d "$chroot_dir$path" ]]; then
    left+=("$path")
  fi
done <"$chroot_dir/tmp/package-files"
for path in /usr/share/tamsel /usr/share/doc/tamsel; do
  [[ -e "$chroot_dir$path" ]] && left+=("$path")
done
# Whatever else appeared since the install and names the program is a leftover too, except the
# user's own files and the package manager's records.
while IFS= read -r path; do
  left+=("${path#"$chroot_dir"}")
done < <(find "$chroot_dir" -xdev -newer "$chroot_dir/tmp/before-install" -path "$chroot_dir/*tamsel*" \
  -not -path "$chroot_dir/var/lib/dpkg/*" -not -path "$chroot_dir/var/cache/*" \
  -not -path "$chroot_dir/var/log/*" -not -path "$chroot_dir/tmp/*" \
  -not -path "$chroot_dir/root/.config/tamsel*" -not -path "$chroot_dir/root/.cache/*")
if ((${#left[@]})); then
  printf 'package-test: left behind after apt-get remove: %s\n' "${left[@]}" >&2
  exit 1
fi
echo "package-test: apt-get remove left nothing of the package behind"
