#!/usr/bin/env bash
# Every C++ file of the tree (tracked, or new and not ignored) is formatted as .clang-format says;
# names each file that is not.
set -euo pipefail
cd "$1"
format=clang-format-14
if ! command -v "$format" >/dev/null; then
  echo "FAIL: $format is not installed (scripts/setup installs it)" >&2
  exit 1
fi
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h')
else
  mapfile -t files < <(find . -path ./build -prune -o \( -name '*.cpp' -o -name '*.h' \) -print)
fi
existing=()
for f in "${files[@]}"; do
  [ -f "$f" ] && existing+=("$f")
done
if [ ${#existing[@]} -eq 0 ]; then
  echo "FAIL: no C++ file found in $PWD" >&2
  exit 1
fi
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
status=0
printf '%s\0' "${existing[@]}" |
  xargs -0 -n 16 -P "$(nproc)" "$format" --dry-run -Werror --style=file >"$out" 2>&1 || status=$?
if [ "$status" != 0 ]; then
  cat "$out" >&2
  echo "FAIL: not formatted as .clang-format says (run $format -i on them):" >&2
  grep -o '^[^:]*:[0-9]*:[0-9]*: error' "$out" | cut -d: -f1 | sort -u | sed 's/^/  /' >&2 || true
  exit 1
fi
echo "${#existing[@]} files formatted as .clang-format says"
