#!/usr/bin/env bash
# Installs what is missing, builds the Release configuration into build/release and runs
# tamsel with the given arguments (for example: scripts/run.sh --headless --port 47838).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

bash "$root/scripts/deps.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DTAMSEL_TESTS=OFF >/dev/null
cmake --build "$root/build/release" --target tamsel
exec "$root/build/release/shell/tamsel" "$@"
