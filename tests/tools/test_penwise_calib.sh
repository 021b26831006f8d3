#!/usr/bin/env bash
# penwise-calib end to end: a synthesized calibration, its block, the unit storage form of it,
# the dumped tables, and the refusals.
set -euo pipefail
tool="$1"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# A block made from the keystone camera decodes to the same grid, and encoding what it decodes
# gives the same block back.
"$tool" --synthesize 5,4,5 --preset keystone --screen 640x400 --encode "$dir/a.cal" >"$dir/synth.txt"
[ "$(stat -c %s "$dir/a.cal")" = 256 ] || fail "the block is not 256 bytes"
"$tool" --block "$dir/a.cal" --encode "$dir/b.cal" --screen 640x400 --geometry 338,500,3,1 \
  --dump "$dir" --preset keystone >"$dir/block.txt"
cmp -s "$dir/a.cal" "$dir/b.cal" || fail "re-encoding the decoded block changed it"
grep -q "grid 5 columns x 4 rows, sideSpace 5" "$dir/block.txt" || fail "grid not decoded"
grep -q "pointing error against \"keystone\"" "$dir/block.txt" || fail "no pointing error"
[ "$(stat -c %s "$dir/UVX.f64")" = $((338 * 500 * 8)) ] || fail "UVX.f64 size"
[ "$(stat -c %s "$dir/UVY.f64")" = $((338 * 500 * 8)) ] || fail "UVY.f64 size"
[ "$(stat -c %s "$dir/BdrL0.i32")" = 1280 ] || fail "BdrL0.i32 size"
[ "$(stat -c %s "$dir/BdrR0.i32")" = 1280 ] || fail "BdrR0.i32 size"

# The same block as a virtual unit keeps it.
printf 'penwise-unit-storage 1\ncalibration 256 %s\n' "$(od -An -v -tx1 "$dir/a.cal" | tr -d ' \n')" \
  >"$dir/unit.storage"
"$tool" --unit-storage "$dir/unit.storage" --encode "$dir/c.cal" >/dev/null
cmp -s "$dir/a.cal" "$dir/c.cal" || fail "the unit storage form reads differently"

# A blank unit holds no calibration; wrong arguments are refused with the usage text.
head -c 256 /dev/zero | tr '\0' '\377' >"$dir/blank.cal"
if "$tool" --block "$dir/blank.cal" >"$dir/blank.txt"; then fail "a blank block was accepted"; fi
grep -q "refN error!" "$dir/blank.txt" || fail "no refN error for a blank block"
set +e
"$tool" --synthesize 5,4 >/dev/null 2>&1; [ $? = 2 ] || fail "a short grid was accepted"
"$tool" --synthesize 5,4,5 --preset nosuch >/dev/null 2>&1; [ $? = 2 ] || fail "unknown preset"
"$tool" --block "$dir/a.cal" --synthesize 5,4,5 >/dev/null 2>&1; [ $? = 2 ] || fail "two sources"
set -e
echo "penwise-calib: all checks passed"
