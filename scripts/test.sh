#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer into
# build/test, starts the services the tests need, runs every test and stops the services.
# Exits non-zero on any failure.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/test"

bash "$root/scripts/deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAMSEL_SANITIZE=ON
cmake --build "$build"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

# The services the tests need, each stopped however the run ends.
stops=()
trap 'for stop in "${stops[@]}"; do eval "$stop" || true; done' EXIT

# A private cupsd for the printing tests; without it those tests skip with a message.
cups_rig="$build/cups-rig"
if cups_server="$(bash "$root/scripts/cupsd-rig.sh" start "$cups_rig")"; then
  stops+=('bash "$root/scripts/cupsd-rig.sh" stop "$cups_rig"')
  export "$cups_server" TAMSEL_CUPS_RIG="$cups_rig"
else
  echo "test: the private cupsd did not start; the tests that print will skip" >&2
fi

# A private D-Bus system bus and avahi-daemon, and a NAT-PMP gateway, each in namespaces of its
# own, for the service discovery and port mapping tests (which fail under CI=true without
# them). Every test process talks to this bus only: without the rig the address leads nowhere,
# so no test ever reaches the machine's own daemons.
avahi_rig="$build/avahi-rig"
stops+=('bash "$root/scripts/avahi-rig.sh" stop "$avahi_rig"')
if avahi_bus="$(bash "$root/scripts/avahi-rig.sh" start "$avahi_rig")"; then
  export "$avahi_bus" TAMSEL_AVAHI_RIG="$avahi_rig"
else
  export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$avahi_rig/no-bus"
  echo "test: the private avahi-daemon did not start; the discovery tests will not run" >&2
fi
natpmp_rig="$build/natpmp-rig"
stops+=('bash "$root/scripts/natpmp-rig.sh" stop "$natpmp_rig"')
if natpmp_gateway="$(bash "$root/scripts/natpmp-rig.sh" start "$natpmp_rig")"; then
  export "$natpmp_gateway"
else
  echo "test: the NAT-PMP gateway did not start; the port mapping tests will not run" >&2
fi

ctest --test-dir "$build" --output-on-failure -j2

# The browser suite: Debian's headless Chromium runs tamsel.js and the test page from pages of
# other origins against the agent and the private cupsd; its screenshots stay in
# build/test/browser. puppeteer-core comes from npm at the version package-lock.json names.
if [[ -n "${CUPS_SERVER:-}" || "${CI:-}" == true ]]; then
  npm ci --prefix "$root/tests/browser" --no-audit --no-fund --prefer-offline
  TAMSEL_BINARY="$build/shell/tamsel" TAMSEL_BROWSER_OUTPUT="$build/browser" \
    node "$root/tests/browser/suite.mjs"
else
  echo "test: the browser suite needs the private cupsd; it does not run" >&2
fi

# The desktop agent as a user meets it: the real binary under a private Xvfb with a tray, driven
# with xdotool (the script stops its X server however it ends). Screenshots of the window and
# of the site prompt are left in build/test/desktop-e2e/.
bash "$root/tests/e2e/desktop_e2e.sh" "$build"

# The parsers that face untrusted bytes, fuzzed for a bounded time each with clang's libFuzzer
# (and AddressSanitizer and UndefinedBehaviorSanitizer): any crash or report fails the run. New
# inputs go to a working corpus in the build tree; the committed seeds stay as they are.
fuzz_build="$root/build/fuzz"
# The parsers of request heads and chunk framing get a minute each, those of bodies, forms,
# header parameters and credentials half a minute.
declare -A fuzz_seconds=(
  [request_head_fuzzer]=60 [chunked_decoder_fuzzer]=60 [multipart_parser_fuzzer]=30
  [url_encoded_form_fuzzer]=30 [header_parameter_fuzzer]=30 [gzip_decoder_fuzzer]=30
  [digest_authorization_fuzzer]=30)
fuzzers=("${!fuzz_seconds[@]}")
CC=clang CXX=clang++ cmake -S "$root" -B "$fuzz_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTAMSEL_FUZZ=ON -DTAMSEL_TESTS=OFF
cmake --build "$fuzz_build" --target "${fuzzers[@]}"
for fuzzer in "${fuzzers[@]}"; do
  mkdir -p "$fuzz_build/corpus/$fuzzer"
  "$fuzz_build/fuzz/$fuzzer" -max_total_time="${fuzz_seconds[$fuzzer]}" -print_final_stats=1 \
    -artifact_prefix="$fuzz_build/$fuzzer-" "$fuzz_build/corpus/$fuzzer" "$root/fuzz/corpus/$fuzzer"
done

# The Debian package, built and then installed into a fresh Debian 12 root as a user would.
bash "$root/scripts/package.sh"
bash "$root/scripts/package-test.sh"
