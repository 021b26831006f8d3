#!/usr/bin/env bash
# The driver on Wayland, under Weston, run inside Xvfb (xvfb-run) with the test program and the
# driver as $1 and $2:
#   1. Weston's headless back end: the wait window and the full-screen calibration window are
#      mapped, and the driver's demonstration (start-up, a calibration by the virtual pen, a tap)
#      runs to its end on Qt's wayland platform;
#   2. Weston's X11 back end on the Xvfb server, whose seat takes the X server's keys: the
#      calibration window takes the keyboard, and Escape cancels;
#   3. the pointer through XTest in a Wayland session is said to the user.
set -euo pipefail
tests="$1"
driver="$2"
command -v weston >/dev/null || { echo "SKIP: no weston" >&2; exit 77; }

dir="$(mktemp -d)"
pids=()
trap 'for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done; rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; for f in "$dir"/*.txt; do echo "== $f" >&2; tail -n 20 "$f" >&2; done; exit 1; }
export XDG_RUNTIME_DIR="$dir/runtime" PENWISE_TIME_SCALE="${PENWISE_TIME_SCALE:-0.02}"
mkdir -m 700 "$XDG_RUNTIME_DIR"
mkdir -p "$dir/driver"
export PENWISE_BUNDLE_PATH="$dir/driver"

# Starts Weston on socket $1 with the back end options that follow, and waits for its socket.
start_weston() {
  local socket="$1"
  shift
  weston --socket="$socket" --use-pixman --idle-time=0 "$@" >"$dir/weston-$socket.txt" 2>&1 &
  pids+=($!)
  for _ in $(seq 1 200); do
    [ -S "$XDG_RUNTIME_DIR/$socket" ] && return 0
    kill -0 "${pids[-1]}" 2>/dev/null || break
    sleep 0.1
  done
  fail "weston ($*) did not start"
}

# 1. Headless.
start_weston headless --backend=headless-backend.so --width=1024 --height=768
WAYLAND_DISPLAY=headless "$tests" --gtest_filter='Wayland.*' || fail "the windows on headless Weston"

printf 'tap 300 200\nlift 20\n' >"$dir/tap-session.txt"
status=0
WAYLAND_DISPLAY=headless QT_QPA_PLATFORM=wayland timeout 120 "$driver" \
  --virtual-unit="$dir/tap-session.txt" --demo --pointer record="$dir/pointer.txt" \
  >"$dir/demo-out.txt" 2>"$dir/demo-err.txt" || status=$?
[ "$status" = 0 ] || fail "the demonstration on Wayland ended with $status"
[ "$(grep -oE "calibrateThread: [0-9]+ [0-9]+ -" "$dir/demo-out.txt" | wc -l)" = 25 ] || fail "not 25 targets taken"
grep -q "^click left down" "$dir/pointer.txt" || fail "the tap was not clicked"

# 2. The X11 back end, for a seat with a keyboard.
start_weston nested --backend=x11-backend.so --width=1024 --height=768
WAYLAND_DISPLAY=nested "$tests" --gtest_filter='WaylandSeat.*' || fail "the keyboard under Weston"

# 3. XTest (on the X server standing in for XWayland) in a Wayland session.
WAYLAND_DISPLAY=headless QT_QPA_PLATFORM=wayland XDG_SESSION_TYPE=wayland "$driver" \
  --virtual-unit --pointer xtest >"$dir/xtest-out.txt" 2>"$dir/xtest-err.txt" &
driver_pid=$!
pids+=("$driver_pid")
for _ in $(seq 1 300); do
  grep -q "^System running" "$dir/xtest-out.txt" && break
  kill -0 "$driver_pid" 2>/dev/null || break
  sleep 0.1
done
kill -TERM "$driver_pid"
wait "$driver_pid" || fail "the driver with XTest on Wayland ended with $?"
grep -q "This is a Wayland session and the pointer goes through XTest (--pointer xtest): the pen reaches only the windows of X11 programs" \
  "$dir/xtest-err.txt" || fail "XTest on Wayland was not said"

echo "Wayland: windows mapped and the demonstration run on headless Weston; Escape cancels" \
  "through Weston's seat; XTest in a Wayland session said"
