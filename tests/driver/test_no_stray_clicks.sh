#!/usr/bin/env bash
# The driver clicks only where the pen did. On an X display with the XTest path, a second X
# client watches every button event the server delivers while the driver lives through a unit's
# arrival, start-up, a calibration by the pen, the unit's removal and return, a screen change
# and quit. Without a touch no button may be pressed; a tap is one press and one release.
set -euo pipefail
source "$(dirname "$0")/x_driver_test.sh"

# Starts the witness; its lines are "press N" and "release N".
start_watch() {
  "$watch" >"$dir/$1" &
  pids+=($!)
  wait_for "$dir/$1" '^ready$' || fail "the X witness did not start"
}

stop() {
  local pid="$1"
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && fail "process $pid did not end within 30 s of SIGTERM"
  local status=0
  wait "$pid" || status=$?
  return "$status"
}

mkdir -p "$dir/driver"
export PENWISE_BUNDLE_PATH="$dir/driver"

# 1. No pen touch at all: arrival, start-up, a change of the board's screen (the monitor the
#    driver maps to becomes smaller, as when a projector is plugged in), the start-up again,
#    and quit.
printf 'lift 20\n' >"$dir/idle-session.txt"
start_watch idle-buttons.txt
watcher=${pids[-1]}
"$driver" --virtual-unit="$dir/idle-session.txt" --pointer xtest >"$dir/idle-out.txt" \
  2>"$dir/idle-err.txt" &
driver_pid=$!
pids+=("$driver_pid")
wait_for "$dir/idle-out.txt" "^System running" 1 "$driver_pid" || fail "the driver did not track"
# A monitor of no output, listed first, which Qt takes as the primary screen.
xrandr --setmonitor '*board' 800/1x600/1+0+0 none >/dev/null 2>&1 || fail "xrandr --setmonitor"
wait_for "$dir/idle-out.txt" "screen size is changed" 1 "$driver_pid" \
  || fail "the driver did not see the screen change"
wait_for "$dir/idle-out.txt" "^scrX=800 scrY=600" 1 "$driver_pid" \
  || fail "the driver did not take the new screen size"
wait_for "$dir/idle-out.txt" "^System running" 2 "$driver_pid" \
  || fail "the driver did not start the unit again after the screen change"
stop "$driver_pid" || fail "SIGTERM ended the idle driver with $?"
sleep 0.5
stop "$watcher" || true
[ ! -s "$dir/idle-buttons.txt" ] || [ "$(grep -vc '^ready$' "$dir/idle-buttons.txt")" = 0 ] \
  || fail "buttons without a touch: $(grep -v '^ready$' "$dir/idle-buttons.txt" | tr '\n' ' ')"

# Back to one monitor of the whole screen for the second run.
xrandr --delmonitor '*board' >/dev/null 2>&1 || xrandr --delmonitor board >/dev/null 2>&1 || true

# 2. The demonstration: the pen calibrates the unit target by target, the unit is unplugged and
#    plugged in again, the pen taps once, the driver quits. The tap is the only click.
printf 'tap 300 200\nlift 20\n' >"$dir/tap-session.txt"
start_watch demo-buttons.txt
watcher=${pids[-1]}
status=0
timeout 120 "$driver" --virtual-unit="$dir/tap-session.txt" --demo --pointer xtest \
  >"$dir/demo-out.txt" 2>"$dir/demo-err.txt" || status=$?
[ "$status" = 0 ] || fail "the demonstration ended with $status"
[ "$(grep -oE "calibrateThread: [0-9]+ [0-9]+ -" "$dir/demo-out.txt" | wc -l)" = 25 ] || fail "not 25 targets taken"
sleep 0.5
stop "$watcher" || true
events="$(grep -v '^ready$' "$dir/demo-buttons.txt" | tr '\n' ' ')"
[ "$events" = "press 1 release 1 " ] || fail "the demonstration's buttons were: $events"

# 3. The driver quits while the pen is down: the press it made is released, not left held.
printf 'touch 300 200 100000\n' >"$dir/hold-session.txt"
start_watch hold-buttons.txt
watcher=${pids[-1]}
"$driver" --virtual-unit="$dir/hold-session.txt" --pointer xtest >"$dir/hold-out.txt" \
  2>"$dir/hold-err.txt" &
driver_pid=$!
pids+=("$driver_pid")
wait_for "$dir/hold-buttons.txt" '^press 1$' 1 "$driver_pid" || fail "the pen's press never came"
stop "$driver_pid" || fail "SIGTERM ended the holding driver with $?"
sleep 0.5
stop "$watcher" || true
events="$(grep -v '^ready$' "$dir/hold-buttons.txt" | tr '\n' ' ')"
[ "$events" = "press 1 release 1 " ] || fail "quitting mid-press left: $events"

echo "no stray clicks: none in an idle run with a screen change, one tap's press and release" \
  "in the demonstration, and a press held at quit released"
