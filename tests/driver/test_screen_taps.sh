#!/usr/bin/env bash
# A pen tap lands on the device pixel of the board's monitor under it, at Qt scale factors 1 and
# 2 and with the board on the first or second of two monitors: the driver on Xvfb with the XTest
# path and a virtual unit calibrated for the board, watched by a second X client that reads the
# pointer's place at each button.
set -euo pipefail
source "$(dirname "$0")/x_driver_test.sh"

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
  wait_for "$dir/buttons-$n.txt" '^release' 1 "$driver_pid" || fail "case $c: no tap"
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
