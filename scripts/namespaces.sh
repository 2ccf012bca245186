# Helpers for the test rigs that run services in namespaces of their own; sourced, not run.
#
# A namespace holder is a process made by unshare with a new PID namespace (and whatever other
# namespaces are asked for) that runs a set-up script and then sleeps. Killing it makes the
# kernel kill every other process in its PID namespace, so nothing a rig starts outlives the
# rig, and the network namespaces die with their last process: nothing is left on the machine.

namespace_deadline_seconds=20

# True while the process runs (a zombie waiting for its parent counts as gone).
process_alive() {
  local state
  state="$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)" && [[ "$state" != Z ]]
}

process_gone() {
  ! process_alive "$1"
}

# holder_start DIR NAME UNSHARE_FLAGS SCRIPT [ARGS...]: starts the holder NAME, whose shell
# SCRIPT runs inside the new namespaces with ARGS as $1...; waits until the script has finished
# and records the holder's PID in DIR/NAME.pid. SCRIPT must not exit.
holder_start() {
  local dir="$1" name="$2" flags="$3" script="$4"
  shift 4
  rm -f "$dir/$name.ready"
  # shellcheck disable=SC2086
  unshare $flags --pid --fork --kill-child sh -c "set -e
$script
touch '$dir/$name.ready'
exec sleep infinity" "$name" "$@" >"$dir/$name.log" 2>&1 </dev/null &
  local unshare_pid=$!
  echo "$unshare_pid" >"$dir/$name.unshare.pid"
  local waited=0
  until [[ -e "$dir/$name.ready" ]]; do
    if ((waited >= namespace_deadline_seconds * 10)) || ! process_alive "$unshare_pid"; then
      echo "rig: the namespaces of $name could not be made; see $dir/$name.log" >&2
      return 1
    fi
    sleep 0.1
    waited=$((waited + 1))
  done
  # The holder is unshare's only child.
  pgrep -P "$unshare_pid" >"$dir/$name.pid"
}

# holder_stop DIR NAME: kills the holder and everything in its namespaces, and waits for it.
holder_stop() {
  local dir="$1" name="$2"
  [[ -s "$dir/$name.unshare.pid" ]] || return 0
  local unshare_pid
  unshare_pid="$(cat "$dir/$name.unshare.pid")"
  # unshare ignores SIGTERM while it waits for its child: the holder is killed instead.
  if [[ -s "$dir/$name.pid" ]]; then
    kill -KILL "$(cat "$dir/$name.pid")" 2>/dev/null || true
  else
    kill -KILL "$unshare_pid" 2>/dev/null || true
  fi
  wait_until "$namespace_deadline_seconds" "the namespaces of $name did not end" \
    process_gone "$unshare_pid" || return 1
  rm -f "$dir/$name.unshare.pid" "$dir/$name.pid" "$dir/$name.ready"
}

# holder_enter DIR NAME NSENTER_FLAGS COMMAND...: runs COMMAND in the holder's namespaces.
holder_enter() {
  local dir="$1" name="$2" flags="$3"
  shift 3
  # shellcheck disable=SC2086
  nsenter --target "$(cat "$dir/$name.pid")" $flags -- "$@"
}

# wait_until SECONDS WHAT COMMAND...: runs COMMAND every 0.1 s until it succeeds; fails with a
# message naming WHAT after SECONDS.
wait_until() {
  local seconds="$1" what="$2"
  shift 2
  local waited=0
  until "$@" >/dev/null 2>&1; do
    if ((waited >= seconds * 10)); then
      echo "rig: $what" >&2
      return 1
    fi
    sleep 0.1
    waited=$((waited + 1))
  done
}
