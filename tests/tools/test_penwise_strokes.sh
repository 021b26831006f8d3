#!/usr/bin/env bash
# penwise-strokes: the pointer's distance from the pen's path, and a picture of both.
set -euo pipefail
tool="$1"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

printf 'drag 100 100 200 100 10\nlift 5\ntripletap 300 300\n' >"$dir/session.txt"
# The calls as the driver logs them, a diagnostic line that mentions a move among them; the
# pointer runs one pixel below the path (the pixel's centre 1.5 px from it), then 3.5 px.
cat >"$dir/calls.txt" <<'CALLS'
==> pointer: move 100 101
==> pointer: click left down 100 101
already on, in move, move to ..
==> pointer: move 150 101
==> pointer: move 198 103
==> pointer: click left up 198 103
==> pointer: click right down 300 300
==> pointer: click right up 300 300
CALLS
out="$("$tool" --session "$dir/session.txt" --calls "$dir/calls.txt" --png "$dir/s.png" --screen 400x400)"
grep -q "1 strokes, 4 pointer positions while pressed, 1 right clicks" <<<"$out" || fail "counts: $out"
grep -q "max 3.50 px" <<<"$out" || fail "max error: $out"
[ "$(head -c 8 "$dir/s.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "not a PNG"

set +e
"$tool" --session "$dir/missing.txt" --calls "$dir/calls.txt" 2>/dev/null
[ $? = 2 ] || fail "a missing session is not refused"
set -e
echo "penwise-strokes: ok"
