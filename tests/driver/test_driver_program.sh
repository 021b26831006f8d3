#!/usr/bin/env bash
# penwise-driver from the command line: its help and version, a wrong option, the unit profile
# and its udev rule, and a run against the virtual unit on the offscreen platform that a tap of
# the pen turns into a click, ended by SIGTERM as the uninstaller ends it.
set -euo pipefail
driver="$1"
packaged_rule="$2"
example_profile="$3"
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

# The unit profile: the built-in one is the example file's and the packaged rule's; a file in the
# settings folder replaces it; a partial or damaged one is refused with one line.
mkdir -p "$dir/driver"
profile() { PENWISE_BUNDLE_PATH="$dir/driver" "$driver" "$@" 2>"$dir/profile-err.txt"; }
profile --unit-profile | cmp -s - "$example_profile" \
  || fail "the built-in profile is not the example file's"
profile --udev-rule | cmp -s - "$packaged_rule" || fail "the built-in rule is not the packaged one"
# Another unit: other identifiers, masks and addends (each addend one higher).
sed -e 's/"1d50"/"2e8a"/' -e 's/"6a11"/"10c4"/' -e 's/"5a3c"/"1234"/' -e 's/"3c5a"/"a5c3"/' \
  "$example_profile" | awk '/^ +[0-9]/ {
    line = "   "; n = split($0, v, /[ ,]+/)
    for (i = 1; i <= n; i++) if (v[i] != "") line = line " " (v[i] + 1) % 65536 ","
    if ($0 !~ /,$/) sub(/,$/, "", line)
    print line; next } { print }' >"$dir/second-profile.json"
cp "$dir/second-profile.json" "$dir/unit-profile.json"
profile --udev-rule >"$dir/rule.txt"
grep -q 'ATTRS{idVendor}=="2e8a", ATTRS{idProduct}=="10c4"' "$dir/rule.txt" \
  || fail "the rule is not made for the profile file's unit: $(cat "$dir/rule.txt")"
profile --unit-profile | cmp -s - "$dir/second-profile.json" \
  || fail "the profile file is not the one in use"
no_mask() { grep -v maskV "$1"; }
short_id() { sed 's/"10c4"/"10c"/' "$1"; }
big_addend() { sed '0,/^    [0-9]\+/s//    70000/' "$1"; }
cut_off() { head -c 300 "$1"; }
for broken in no_mask short_id big_addend cut_off; do
  "$broken" "$dir/second-profile.json" >"$dir/unit-profile.json"
  profile --udev-rule | cmp -s - "$packaged_rule" || fail "$broken: the built-in profile is not kept"
  [ "$(grep -c "Unit profile unit-profile.json refused: " "$dir/profile-err.txt")" = 1 ] \
    || fail "$broken: not refused in one line: $(cat "$dir/profile-err.txt")"
done
rm "$dir/unit-profile.json"

# The driver started in the background ($pid): waits up to a minute for the release of the
# session's tap in the pointer record FILE, or for the driver's end.
wait_for_release() {
  for _ in $(seq 1 600); do
    grep -q "^click left up" "$1" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
}
# SIGNAL SECONDS: sets status to the driver's, or to "none" if it did not quit. A driver that does
# not quit is a failure, not a hang.
quits_within() {
  kill "-$1" "$pid" 2>/dev/null || true
  for _ in $(seq 1 $(($2 * 10))); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  status=none
  kill -0 "$pid" 2>/dev/null && return
  status=0
  wait "$pid" || status=$?
  pid=""
}

# The pen taps once at (300, 200) once the driver tracks, and lifts.
printf 'tap 300 200\nlift 20\n' >"$dir/session.txt"
mkdir -p "$dir/driver"
QT_QPA_PLATFORM=offscreen PENWISE_BUNDLE_PATH="$dir/driver" \
  PENWISE_TIME_SCALE="${PENWISE_TIME_SCALE:-0.02}" \
  "$driver" --virtual-unit="$dir/session.txt" --pointer record="$dir/pointer.txt" \
  >"$dir/out.txt" 2>"$dir/err.txt" &
pid=$!
wait_for_release "$dir/pointer.txt"
quits_within TERM 30
[ "$status" != none ] || fail "the driver did not quit within 30 s of SIGTERM"
[ "$status" = 0 ] || { cat "$dir/err.txt" >&2; fail "SIGTERM ended the driver with $status"; }

[ "$(grep -c "No system tray" "$dir/err.txt")" = 1 ] || fail "the missing tray is not said once"
grep -q "EndOfStarting\|Starting run loop." "$dir/out.txt" || fail "no diagnostic lines"
[ "$(grep -c "^click left down" "$dir/pointer.txt")" = 1 ] || fail "not one press: $(cat "$dir/pointer.txt")"
[ "$(grep -c "^click left up" "$dir/pointer.txt")" = 1 ] || fail "not one release"
read -r _ _ _ x y < <(grep "^click left down" "$dir/pointer.txt")
[ "$x" -ge 297 ] && [ "$x" -le 303 ] && [ "$y" -ge 197 ] && [ "$y" -le 203 ] \
  || fail "the press at $x $y is not where the pen tapped (300 200)"

# Ctrl-C quits as SIGTERM does: the connection to the unit is closed, not cut off.
QT_QPA_PLATFORM=offscreen PENWISE_BUNDLE_PATH="$dir/driver" \
  PENWISE_TIME_SCALE="${PENWISE_TIME_SCALE:-0.02}" \
  "$driver" --virtual-unit="$dir/session.txt" --pointer record="$dir/interrupted.txt" \
  >"$dir/out.txt" 2>"$dir/err.txt" &
pid=$!
wait_for_release "$dir/interrupted.txt"
quits_within INT 30
[ "$status" = 0 ] || { cat "$dir/err.txt" >&2; fail "Ctrl-C ended the driver with $status"; }
grep -q "^Interrupted$" "$dir/out.txt" || fail "Ctrl-C is not logged"
sed -n '/^Interrupted$/,$p' "$dir/out.txt" | grep -q "^Close result = " \
  || fail "Ctrl-C cut the connection off: $(tail -n 5 "$dir/out.txt")"

# One driver per user for the machine's units: while another holds the user's lock, a start
# says so and ends before it looks for a unit.
mkdir -m 700 "$dir/runtime"
exec 9>"$dir/runtime/penwise-driver.lock"
flock -n 9 || fail "the lock could not be held for the test"
status=0
XDG_RUNTIME_DIR="$dir/runtime" QT_QPA_PLATFORM=offscreen PENWISE_BUNDLE_PATH="$dir/driver" \
  timeout 30 "$driver" --pointer record=/dev/null >"$dir/second.txt" 2>"$dir/second-err.txt" \
  || status=$?
exec 9>&-
[ "$status" = 0 ] || fail "a second driver ended with $status"
grep -qx "penwise-driver: the driver is already running for this user." "$dir/second-err.txt" \
  || fail "a second driver did not say the first one runs: $(cat "$dir/second-err.txt")"
[ ! -s "$dir/second.txt" ] || fail "a second driver went on: $(head -n 3 "$dir/second.txt")"

# A log reader that goes away does not end the driver: the tap still clicks, SIGTERM still quits.
QT_QPA_PLATFORM=offscreen PENWISE_BUNDLE_PATH="$dir/driver" \
  PENWISE_TIME_SCALE="${PENWISE_TIME_SCALE:-0.02}" \
  "$driver" --virtual-unit="$dir/session.txt" --pointer record="$dir/piped.txt" \
  > >(head -c 100 >/dev/null) 2>"$dir/err.txt" &
pid=$!
wait_for_release "$dir/piped.txt"
clicked=yes
grep -q "^click left up" "$dir/piped.txt" 2>/dev/null || clicked=no
quits_within TERM 30
[ "$clicked" = yes ] || fail "with its log's reader gone the driver did not click (status $status)"
[ "$status" = 0 ] || fail "with its log's reader gone SIGTERM ended the driver with $status"

# The demonstration: the unit starts without a calibration, the pen calibrates it, the unit is
# unplugged and plugged in again, and the same tap lands where the new calibration puts it. The
# unit is the other profile's, which the driver reads from the settings folder.
rm -f "$dir/pointer.txt"
cp "$dir/second-profile.json" "$dir/unit-profile.json"
status=0
QT_QPA_PLATFORM=offscreen PENWISE_BUNDLE_PATH="$dir/driver" \
  PENWISE_TIME_SCALE="${PENWISE_TIME_SCALE:-0.02}" timeout 120 \
  "$driver" --virtual-unit="$dir/session.txt" --demo --pointer record="$dir/pointer.txt" \
  >"$dir/out.txt" 2>"$dir/err.txt" || status=$?
[ "$status" = 0 ] || { cat "$dir/err.txt" >&2; fail "the demonstration ended with $status"; }
grep -q "Unit profile unit-profile.json in use: vendor 2e8a, product 10c4" "$dir/err.txt" \
  || fail "the demonstration did not use the profile file"
grep -q "Calibration data channel seems incorrect" "$dir/out.txt" \
  || fail "the demonstration's unit held a calibration at start"
[ "$(grep -oE "calibrateThread: [0-9]+ [0-9]+ -" "$dir/out.txt" | wc -l)" = 25 ] || fail "not 25 targets taken"
[ "$(grep -c "DownCal=1," "$dir/out.txt")" = 1 ] \
  || fail "the replugged unit's start-up did not read the new calibration back"
read -r _ _ _ dx dy < <(grep "^click left down" "$dir/pointer.txt")
[ "$dx" -ge 296 ] && [ "$dx" -le 304 ] && [ "$dy" -ge 196 ] && [ "$dy" -le 204 ] \
  || fail "after the demonstration's calibration the press at $dx $dy is not at (300 200)"

# The calibration check by the pen, with its pictures, against a unit that holds its calibration.
mkdir -p "$dir/pictures"
QT_QPA_PLATFORM=offscreen PENWISE_BUNDLE_PATH="$dir/driver" timeout 120 "$driver" --virtual-unit \
  --check-calibration --pictures="$dir/pictures" --pointer record=/dev/null \
  >"$dir/check.txt" 2>"$dir/check-err.txt" || fail "the calibration check ended with $?"
grep -q "^Calibration check: errors .* px; mean .* px, worst .* px: the calibration is good$" \
  "$dir/check.txt" || fail "the calibration check said: $(grep "^Calibration check" "$dir/check.txt")"
[ -s "$dir/pictures/calibration-check.png" ] && [ -s "$dir/pictures/camera-view.png" ] \
  || fail "the check's pictures were not left"

echo "penwise-driver: help, version, a wrong option, the unit profile and its rule, a tap" \
  "recorded as a click at $x $y, and the demonstration's calibration by the pen (another" \
  "unit's profile), with its tap at $dx $dy"
