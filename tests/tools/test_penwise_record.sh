#!/usr/bin/env bash
# penwise-record as a user with a misbehaving unit runs it, and its file as the tools take it
# back: a virtual unit's session recorded and replayed to the same click, a recording stopped by
# SIGTERM left whole, a damaged file refused with its line.
set -euo pipefail
record="$1"
replay="$2"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
export PENWISE_TIME_SCALE=0.02

printf 'tap 960 540\nlift 10\n' >"$dir/tap.txt"
"$record" --virtual-unit="$dir/tap.txt" -o "$dir/tap.rec" >/dev/null 2>"$dir/err" ||
  { cat "$dir/err" >&2; fail "recording a session"; }
grep -q '^R: [0-9]' "$dir/tap.rec" || fail "no R: line"
grep -q '^I: 3 [0-9a-f]\{4\} [0-9a-f]\{4\}$' "$dir/tap.rec" || fail "no I: line"
grep -Eq '^# O: [0-9]{6}\.[0-9]{6} 8( [0-9a-f]{2}){8}$' "$dir/tap.rec" || fail "no output report"
grep -Eq '^E: [0-9]{6}\.[0-9]{6} 8( [0-9a-f]{2}){8}$' "$dir/tap.rec" || fail "no input report"
out="$("$replay" "$dir/tap.rec" 2>/dev/null)"
grep -Eqx 'F [0-9]+ click left down 960 540' <<<"$out" || fail "the replayed tap: [$out]"

# SIGTERM once the unit streams: exit status 0 and every line whole.
"$record" --virtual-unit -o "$dir/term.rec" >/dev/null 2>&1 &
pid=$!
for _ in $(seq 400); do
  grep -q '^# O: [0-9.]* 8 01 72 ' "$dir/term.rec" 2>/dev/null && break
  sleep 0.05
done
grep -q '^# O: [0-9.]* 8 01 72 ' "$dir/term.rec" || { kill "$pid"; fail "the unit never streamed"; }
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
[ "$status" = 0 ] || fail "SIGTERM ends the recording with status $status"
[ "$(tail -c 1 "$dir/term.rec" | od -An -c | tr -d ' ')" = '\n' ] || fail "the last line is cut"
! grep -Ev '^(R: [0-9]+( [0-9a-f]{2})*|[NP]: .*|I: .*|E: [0-9]{6}\.[0-9]{6} 8( [0-9a-f]{2}){8}|# .*)$' \
  "$dir/term.rec" || fail "lines above are not recording lines"

# A damaged report: exit status 2 and the line.
awk '/^E:/ && !done { $3 = 9; done = 1 } { print }' "$dir/tap.rec" >"$dir/bad.rec"
line="$(grep -n '^E: [0-9.]* 9 ' "$dir/bad.rec" | cut -d: -f1)"
set +e
err="$("$replay" "$dir/bad.rec" 2>&1 >/dev/null)"
status=$?
set -e
[ "$status" = 2 ] || fail "a damaged recording exits with $status"
grep -q "line $line:" <<<"$err" || fail "the damaged line $line is not named: $err"
"$record" --help | grep -q -- "--virtual-unit" || fail "no usage text"
echo "penwise-record: ok"
