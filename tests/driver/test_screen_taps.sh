#!/usr/bin/env bash
# A pen tap lands on the device pixel of the board's monitor under it, at Qt scale factors 1 and
# 2 and with the board on the first or second of two monitors: the driver on Xvfb with the XTest
# path and a virtual unit calibrated for the board, watched by a second X client that reads the
# pointer's place at each button.
set -euo pipefail
driver="$1"
watch="$2"
dir="$(mktemp -d)"
pids=()
trap 'for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done; rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; for f in "$dir"/*.txt; do echo "== $f" >&2; tail -n 20 "$f" >&2; done; exit 1; }
export PENWISE_TIME_SCALE="${PENWISE_TIME_SCALE:-0.02}" QT_QPA_PLATFORM=xcb

command -v xrandr >/dev/null || { echo "SKIP: no xrandr" >&2; exit 77; }

wait_for() {
  local file="$1" pattern="$2" pid="${3:-}"
  for _ in $(seq 1 600); do
    grep -q -- "$pattern" "$file" 2>/dev/null && return 0
    [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null && return 1
    sleep 0.1
  done
  return 1
}

stop() {
  kill -TERM "$1" 2>/dev/null || true
  for _ in $(seq 1 300); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  wait "$1" 2>/dev/null || true
}

monitors() {
  for m in left right; do xrandr --delmonitor "$m" >/dev/null 2>&1 || true; done
  [ "$1" = two ] || return 0
  # Two halves of the 1024x768 framebuffer side by side, the left one primary.
  xrandr --setmonitor '*left' 512/1x768/1+0+0 none >/dev/null || fail "xrandr --setmonitor"
  xrandr --setmonitor right 512/1x768/1+512+0 none >/dev/null || fail "xrandr --setmonitor"
}

printf 'tap 150 100\nlift 20\n' >"$dir/session.txt"
mkdir -p "$dir/driver"
export PENWISE_BUNDLE_PATH="$dir/driver"

# scale  monitors  board   root pixel of the tap at (150, 100) on the board
cases=(
  "1 one  -     150 100"
  "2 one  -     300 200"
  "1 two  right 662 100"
  "2 two  right 812 200"
  "2 two  left  300 200"
  "1 two  gone  150 100"
)
n=0
for c in "${cases[@]}"; do
  read -r scale screens board x y <<<"$c"
  n=$((n + 1))
  monitors "$screens"
  prefs="$dir/prefs-$n"
  mkdir -p "$prefs/current-user"
  [ "$board" = - ] || printf '{"BoardScreen": "%s"}\n' "$board" \
    >"$prefs/current-user/com.penwise.driver.json"
  "$watch" --where >"$dir/buttons-$n.txt" &
  watcher=$!
  pids+=("$watcher")
  wait_for "$dir/buttons-$n.txt" '^ready$' || fail "the X witness did not start"
  QT_SCALE_FACTOR="$scale" PENWISE_PREFERENCES_ROOT="$prefs" \
    "$driver" --virtual-unit="$dir/session.txt" --pointer xtest >"$dir/out-$n.txt" \
    2>"$dir/err-$n.txt" &
  driver_pid=$!
  pids+=("$driver_pid")
  wait_for "$dir/buttons-$n.txt" '^release' "$driver_pid" || fail "case $c: no tap"
  stop "$driver_pid"
  stop "$watcher"
  taps="$(grep -v '^ready$' "$dir/buttons-$n.txt" | tr '\n' ' ')"
  read -r press b1 at1 px py release b2 at2 rx ry rest <<<"$taps" || true
  [ "$press $b1 $release $b2" = "press 1 release 1" ] && [ -z "${rest:-}" ] \
    && [ "$px $py" = "$rx $ry" ] || fail "case $c: not one tap in place: $taps"
  # The virtual camera truncates the pen's spot to the unit's steps, so the calibrated point
  # comes back within one Qt pixel of the tap: one pixel at scale 1, two device pixels at 2.
  d() { local v=$(($1 - $2)); echo "${v#-}"; }
  [ "$(d "$px" "$x")" -le "$scale" ] && [ "$(d "$py" "$y")" -le "$scale" ] \
    || fail "case $c: the tap landed at $px $py"
  echo "case $c: landed at $px $py"
done
monitors none
echo "every tap on the device pixels of its Qt pixel"
