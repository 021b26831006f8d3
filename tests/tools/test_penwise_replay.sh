#!/usr/bin/env bash
# penwise-replay as a support engineer uses it: a script on standard input, the calls on
# standard output, faults refused with the line that holds them.
set -euo pipefail
tool="$1"
fail() { echo "FAIL: $*" >&2; exit 1; }

# A held touch on the window system: the first frame is filtered, the next moves the pointer
# with the button reported down, the 31st after the press right-clicks in place.
script=$'mode hold\nbackend window\n'
for _ in $(seq 35); do script+=$'1 50.25 60.5\n'; done
script+=$'0\n0\n'
out="$(printf '%s' "$script" | "$tool")"
expected=$'F 2 post 50.250 60.500 1 1 1\nF 33 post 50.250 60.500 1 2 0 1\nF 33 post 50.250 60.500 0 2 0 0'
[ "$out" = "$expected" ] || fail "held touch: got [$out]"

# --diag puts the machines' lines on standard error, not among the calls.
out="$(printf 'mode plain\nbackend hid\n1 10 10\n1 10 10\n0\n' | "$tool" --diag 2>/dev/null)"
[ "$out" = $'F 2 move 10 10\nF 2 click left down 10 10\nF 3 click left up 10 10' ] ||
  fail "plain tap: got [$out]"
err="$(printf 'mode plain\nbackend hid\n1 10 10\n1 10 10\n0\n' | "$tool" --diag 2>&1 >/dev/null)"
grep -q "begin stroke, move to.." <<<"$err" || fail "no diagnostic lines with --diag"

# Faults: exit status 2 and the line.
set +e
err="$(printf 'mode plain\nbackend hid\n1 10\n' | "$tool" 2>&1 >/dev/null)"
status=$?
set -e
[ "$status" = 2 ] || fail "a bad frame exits with $status"
grep -q "line 3" <<<"$err" || fail "the bad line is not named: $err"
"$tool" --help | grep -q "mode plain|hold|gesture" || fail "no usage text"
echo "penwise-replay: ok"
