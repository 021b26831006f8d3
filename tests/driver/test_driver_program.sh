#!/usr/bin/env bash
# penwise-driver from the command line: its help and version, a wrong option, and a run against
# the virtual unit on the offscreen platform that a tap of the pen turns into a click, ended by
# SIGTERM as the uninstaller ends it.
set -euo pipefail
driver="$1"
dir="$(mktemp -d)"
pid=""
trap '[ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Neither needs a display.
env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$driver" --help >"$dir/help.txt" \
  || fail "--help did not exit 0"
for option in --help --version --virtual-unit --pointer; do
  grep -q -- "$option" "$dir/help.txt" || fail "--help does not mention $option"
done
env -u DISPLAY QT_QPA_PLATFORM=xcb "$driver" --version >"$dir/version.txt" \
  || fail "--version did not exit 0"
grep -Eqx 'penwise-driver [0-9]+\.[0-9]+\.[0-9]+' "$dir/version.txt" || fail "version line"
status=0
env -u DISPLAY QT_QPA_PLATFORM=xcb "$driver" --pointer mouse >/dev/null 2>"$dir/wrong.txt" \
  || status=$?
[ "$status" = 2 ] || fail "a wrong --pointer exited $status, not 2"
grep -q "Usage: penwise-driver" "$dir/wrong.txt" || fail "a wrong option does not show the usage"

# The pen taps once at (300, 200) once the driver tracks, and lifts.
printf 'tap 300 200\nlift 20\n' >"$dir/session.txt"
mkdir -p "$dir/driver"
QT_QPA_PLATFORM=offscreen PENWISE_BUNDLE_PATH="$dir/driver" \
  PENWISE_TIME_SCALE="${PENWISE_TIME_SCALE:-0.02}" \
  "$driver" --virtual-unit="$dir/session.txt" --pointer record="$dir/pointer.txt" \
  >"$dir/out.txt" 2>"$dir/err.txt" &
pid=$!
for _ in $(seq 1 600); do
  grep -q "^click left up" "$dir/pointer.txt" 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -TERM "$pid" 2>/dev/null || true
# A driver that does not quit is a failure, not a hang.
for _ in $(seq 1 300); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "the driver did not quit within 30 s of SIGTERM"
status=0
wait "$pid" || status=$?
pid=""
[ "$status" = 0 ] || { cat "$dir/err.txt" >&2; fail "SIGTERM ended the driver with $status"; }

[ "$(grep -c "No system tray" "$dir/err.txt")" = 1 ] || fail "the missing tray is not said once"
grep -q "EndOfStarting\|Starting run loop." "$dir/out.txt" || fail "no diagnostic lines"
[ "$(grep -c "^click left down" "$dir/pointer.txt")" = 1 ] || fail "not one press: $(cat "$dir/pointer.txt")"
[ "$(grep -c "^click left up" "$dir/pointer.txt")" = 1 ] || fail "not one release"
read -r _ _ _ x y < <(grep "^click left down" "$dir/pointer.txt")
[ "$x" -ge 297 ] && [ "$x" -le 303 ] && [ "$y" -ge 197 ] && [ "$y" -le 203 ] \
  || fail "the press at $x $y is not where the pen tapped (300 200)"

# The demonstration: the unit starts without a calibration, the pen calibrates it, the unit is
# unplugged and plugged in again, and the same tap lands where the new calibration puts it.
rm -f "$dir/pointer.txt"
status=0
QT_QPA_PLATFORM=offscreen PENWISE_BUNDLE_PATH="$dir/driver" \
  PENWISE_TIME_SCALE="${PENWISE_TIME_SCALE:-0.02}" timeout 120 \
  "$driver" --virtual-unit="$dir/session.txt" --demo --pointer record="$dir/pointer.txt" \
  >"$dir/out.txt" 2>"$dir/err.txt" || status=$?
[ "$status" = 0 ] || { cat "$dir/err.txt" >&2; fail "the demonstration ended with $status"; }
grep -q "Calibration data channel seems incorrect" "$dir/out.txt" \
  || fail "the demonstration's unit held a calibration at start"
[ "$(grep -c "^calibrateThread: [0-9]" "$dir/out.txt")" = 25 ] || fail "not 25 targets taken"
[ "$(grep -c "DownCal=1," "$dir/out.txt")" = 1 ] \
  || fail "the replugged unit's start-up did not read the new calibration back"
read -r _ _ _ dx dy < <(grep "^click left down" "$dir/pointer.txt")
[ "$dx" -ge 296 ] && [ "$dx" -le 304 ] && [ "$dy" -ge 196 ] && [ "$dy" -le 204 ] \
  || fail "after the demonstration's calibration the press at $dx $dy is not at (300 200)"

echo "penwise-driver: help, version, a wrong option, a tap recorded as a click at $x $y, and" \
  "the demonstration's calibration by the pen, with its tap at $dx $dy"
