# What the scripts that run the driver on Xvfb share, sourced with the driver and the X witness
# as $1 and $2: a scratch folder, the processes to end on exit, failure with the logs, and waits.
driver="$1"
watch="$2"
dir="$(mktemp -d)"
pids=()
trap 'for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done; rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; for f in "$dir"/*.txt; do echo "== $f" >&2; tail -n 20 "$f" >&2; done; exit 1; }
export PENWISE_TIME_SCALE="${PENWISE_TIME_SCALE:-0.02}" QT_QPA_PLATFORM=xcb

command -v xrandr >/dev/null || { echo "SKIP: no xrandr" >&2; exit 77; }

# Waits up to 60 s for `pattern` to appear `count` times in `file`; gives up early once the
# process `pid`, if given, has ended.
wait_for() {
  local file="$1" pattern="$2" count="${3:-1}" pid="${4:-}"
  for _ in $(seq 1 600); do
    [ "$(grep -c -- "$pattern" "$file" 2>/dev/null || true)" -ge "$count" ] && return 0
    [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null && return 1
    sleep 0.1
  done
  return 1
}
