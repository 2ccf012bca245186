#!/usr/bin/env bash
# The desktop agent end to end, as a user meets it, under a private X server with a tray:
# the real tamsel binary opens its window and hides it about 2 s later, answers ECHO, asks
# about a page from a site it does not know, lets that request through once Allow is clicked,
# and remembers the site in sites.json. Screenshots of the window and of the prompt are left in
# BUILD/desktop-e2e/. Usage: desktop_e2e.sh BUILD_DIRECTORY
set -euo pipefail

build="$(cd "$1" && pwd)"
program="$build/shell/tamsel"
out="$build/desktop-e2e"
rm -rf "$out"
mkdir -p "$out/config"

fail() {
  echo "desktop-e2e: FAIL: $*" >&2
  exit 1
}

pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
}
trap cleanup EXIT

# Polls `condition` (a command) every 0.1 s for at most `seconds`; false when it never held.
wait_for() {
  local seconds="$1"
  shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

now_ms() { date +%s%3N; }

# A private X server on a display number it picks itself.
exec {display_fd}<> <(:)
Xvfb -displayfd "$display_fd" -screen 0 1280x800x24 -nolisten tcp -auth /dev/null \
  >"$out/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 20 -u "$display_fd" display_number || fail "Xvfb did not start (see $out/xvfb.log)"
export DISPLAY=":$display_number"

# A tray for the agent's item, as a desktop panel would offer.
trayer --edge top --align right --widthtype request --height 24 >"$out/trayer.log" 2>&1 &
pids+=($!)
tray_ready() { xdotool search --class trayer >/dev/null 2>&1; }
wait_for 20 tray_ready || fail "trayer did not start"

# A loopback port nothing listens on.
port=""
for _ in $(seq 50); do
  candidate=$((20000 + RANDOM % 30000))
  if ! ss -Htln "sport = :$candidate" | grep -q .; then
    port="$candidate"
    break
  fi
done
[[ -n "$port" ]] || fail "no free port found"
url="http://127.0.0.1:$port/QVTPrinterServer"

XDG_CONFIG_HOME="$out/config" "$program" --port "$port" >"$out/tamsel.log" 2>&1 &
pids+=($!)
agent_pid=$!

window_shown() { xdotool search --onlyvisible --name '^Tamsel$' >/dev/null 2>&1; }
window_hidden() { ! window_shown; }
wait_for 30 window_shown || fail "the window did not appear (see $out/tamsel.log)"
shown_at=$(now_ms)
window=$(xdotool search --onlyvisible --name '^Tamsel$' | head -n 1)
xwd -silent -id "$window" | xwdtopnm 2>/dev/null | pnmtopng >"$out/window.png"

wait_for 30 window_hidden || fail "the window was not hidden"
hidden_after=$(($(now_ms) - shown_at))
# About 2 s after launch; the window appeared a little after launch, so a bit less is fine.
((hidden_after >= 1200)) || fail "the window was hidden after only ${hidden_after} ms"
echo "desktop-e2e: the window was hidden ${hidden_after} ms after it appeared"
kill -0 "$agent_pid" 2>/dev/null || fail "the agent ended"

echo_reply=$(curl -sS --max-time 20 -d command=ECHO "$url")
[[ "$echo_reply" == "ECHO:OK" ]] || fail "ECHO answered '$echo_reply'"

# A page from a site the user has not decided about: its request waits for the prompt.
curl -sS --max-time 60 -H "Origin: https://shop.example" -d command=ECHO "$url" \
  >"$out/site-reply.txt" 2>&1 &
page_pid=$!
prompt_shown() {
  xdotool search --onlyvisible --name '^Tamsel: allow this site\?$' >/dev/null 2>&1
}
wait_for 30 prompt_shown || fail "no prompt appeared for https://shop.example"
prompt=$(xdotool search --onlyvisible --name '^Tamsel: allow this site\?$' | head -n 1)
sleep 0.5  # let the dialog finish painting before the screenshot
xwd -silent -id "$prompt" | xwdtopnm 2>/dev/null | pnmtopng >"$out/prompt.png"

# Allow is the bottom-right button of the prompt.
eval "$(xdotool getwindowgeometry --shell "$prompt")"
xdotool mousemove --window "$prompt" $((WIDTH - 40)) $((HEIGHT - 25)) click 1
wait "$page_pid" || fail "the page's request failed: $(cat "$out/site-reply.txt")"
[[ "$(cat "$out/site-reply.txt")" == "ECHO:OK" ]] ||
  fail "after Allow the page got '$(cat "$out/site-reply.txt")'"
grep -q '"https://shop.example": *"allow"' "$out/config/tamsel/sites.json" ||
  fail "https://shop.example is not allowed in sites.json"
[[ -f "$out/config/autostart/tamsel.desktop" ]] || fail "no autostart entry was written"

echo "desktop-e2e: passed; screenshots: $out/window.png $out/prompt.png"
