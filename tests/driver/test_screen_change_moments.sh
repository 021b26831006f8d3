#!/usr/bin/env bash
# A screen change at sampled moments of a unit's start-up: the board's monitor changes size
# after the unit has taken a given number of output reports. Whatever the start-up was doing,
# the driver starts the unit again for the new screen, leaves it outside any command, and the
# pen's one tap afterwards is one click, seen by a second X client. The driver runs on Xvfb with
# the XTest path and a virtual unit that keeps a trace of its reports.
set -euo pipefail
source "$(dirname "$0")/x_driver_test.sh"

stop() {
  kill -TERM "$1" 2>/dev/null || true
  for _ in $(seq 1 300); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$1" 2>/dev/null && fail "process $1 did not end within 30 s of SIGTERM"
  wait "$1" 2>/dev/null || true
}

# Waits up to 60 s until the trace shows `count` output reports.
wait_for_reports() {
  local trace="$1" count="$2" pid="$3"
  for _ in $(seq 1 6000); do
    [ "$(grep -c ' out ' "$trace" 2>/dev/null || true)" -ge "$count" ] && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.01
  done
  return 1
}

printf 'lift 10\ntap 300 300\nlift 20\n' >"$dir/session.txt"
mkdir -p "$dir/driver"
export PENWISE_BUNDLE_PATH="$dir/driver"
# Slower pauses than the other scripts', so that a moment falls between two exchanges.
export PENWISE_TIME_SCALE=0.2

# The type probe, the configuration read, the camera set-up, the border command and its table.
for k in 2 4 14 30 46 120; do
  xrandr --delmonitor board >/dev/null 2>&1 || true
  "$watch" >"$dir/buttons-$k.txt" &
  watcher=$!
  pids+=("$watcher")
  wait_for "$dir/buttons-$k.txt" '^ready$' || fail "the X witness did not start"
  PENWISE_UNIT_TRACE="$dir/trace-$k.txt" "$driver" --virtual-unit="$dir/session.txt" \
    --pointer xtest >"$dir/out-$k.txt" 2>"$dir/err-$k.txt" &
  driver_pid=$!
  pids+=("$driver_pid")
  wait_for_reports "$dir/trace-$k.txt" "$k" "$driver_pid" || fail "moment $k: not reached"
  [ "$(grep -c '^System running' "$dir/out-$k.txt" || true)" = 0 ] \
    || fail "moment $k: the start-up had ended already"
  # The board's monitor becomes smaller, as when a projector is plugged in.
  xrandr --setmonitor '*board' 800/1x600/1+0+0 none >/dev/null 2>&1 || fail "xrandr --setmonitor"
  wait_for "$dir/out-$k.txt" "screen size is changed" 1 "$driver_pid" \
    || fail "moment $k: the driver did not see the screen change"
  wait_for "$dir/out-$k.txt" "^scrX=800 scrY=600" 1 "$driver_pid" \
    || fail "moment $k: the driver did not start the unit again for the new screen"
  wait_for "$dir/out-$k.txt" "^System running" 1 "$driver_pid" \
    || fail "moment $k: the unit did not track again"
  wait_for "$dir/buttons-$k.txt" '^release' 1 "$driver_pid" || fail "moment $k: no click"
  sleep 0.5
  stop "$driver_pid"
  stop "$watcher"
  events="$(grep -v '^ready$' "$dir/buttons-$k.txt" | tr '\n' ' ')"
  [ "$events" = "press 1 release 1 " ] || fail "moment $k: the buttons were: $events"
  echo "moment $k: tracking again for the new screen, one click"
done
xrandr --delmonitor board >/dev/null 2>&1 || true
echo "a screen change at every sampled moment of the start-up leaves the unit tracking"
