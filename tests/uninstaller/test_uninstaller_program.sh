#!/usr/bin/env bash
# penwise-uninstaller as a process: the exact quiet-mode lines, which argument selects quiet
# mode, scripts that cannot be read, the "STOP=" application that stops everything, and a user's
# run of the shipped script through a stand-in pkexec that may be called once. Runs as root, as
# the helper does; the bundle, its script and the files it removes lie in a temporary folder.
set -euo pipefail
program="$1"
helper="$2"
shipped_script="$3"
dir="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do
    [ -n "$p" ] && [ "$p" -gt 1 ] && kill -KILL "$p" 2>/dev/null || true
  done
  rm -rf "$dir"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || { echo "SKIP: the remover's tools run as superuser; run as root"; exit 77; }

bundle="$dir/apps/uninstaller"
mkdir -p "$bundle/Resources" "$bundle/bin" "$dir/files"
cp "$helper" "$bundle/bin/penwise-uninstaller-helper"
export PENWISE_BUNDLE_PATH="$bundle" PENWISE_PREFERENCES_ROOT="$dir/preferences"
export QT_QPA_PLATFORM=offscreen PENWISE_TIME_SCALE="${PENWISE_TIME_SCALE:-0.02}"
script() { printf '%s\n' "$@" >"$bundle/Resources/UninstallInfo.inf"; }

# Waits up to 30 s for a pattern in a file while the process runs.
wait_for() {
  local pattern="$1" file="$2" pid="$3"
  for _ in $(seq 1 300); do
    grep -q "$pattern" "$file" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# Runs the program with the given arguments in the background until `pattern` shows on its
# standard error (failing with `what` if it does not), then ends it with SIGTERM, which must
# end it cleanly with the status `expected`.
run_until_terminated() {
  local expected="$1" pattern="$2" what="$3" pid status=0
  shift 3
  "$program" "$@" >"$dir/out.txt" 2>"$dir/err.txt" &
  pid=$!
  pids+=("$pid")
  wait_for "$pattern" "$dir/err.txt" "$pid" || { cat "$dir/err.txt" >&2; fail "$what"; }
  kill -TERM "$pid"
  wait "$pid" || status=$?
  [ "$status" = "$expected" ] || fail "SIGTERM ended the uninstaller with $status ($pattern)"
}

# A quiet run with two removed items, switched on by "-QUIET" in capitals, with no display at
# all (as over ssh or from a package script).
touch "$dir/files/a" "$dir/files/b"
script "[AppInfo]" "[DeleteFiles]" "FDEL=$dir/files/a" "FDEL=$dir/files/b"
status=0
env -u QT_QPA_PLATFORM -u DISPLAY -u WAYLAND_DISPLAY "$program" -QUIET >"$dir/out.txt" \
  2>"$dir/err.txt" || status=$?
[ "$status" = 0 ] || { cat "$dir/err.txt" >&2; fail "the quiet run exited $status"; }
printf ':uninstall_start\n%s\n%s\n:uninstall_success\n:uninstall_done\n' \
  "$dir/files/a" "$dir/files/b" >"$dir/expected.txt"
diff -u "$dir/expected.txt" "$dir/out.txt" || fail "the quiet run's lines"
[ ! -e "$dir/files/a" ] && [ ! -e "$dir/files/b" ] || fail "the quiet run left its files"

# Scripts that cannot be read: each run fails at once, says so and removes nothing. `timeout`
# guards against a run that waits for ever (a FIFO without a writer).
touch "$dir/files/kept"
inf="$bundle/Resources/UninstallInfo.inf"
for case in missing folder dev-zero fifo invalid-utf8 oversized; do
  rm -rf "$inf"
  case "$case" in
    missing) ;;
    folder) mkdir "$inf" ;;
    dev-zero) ln -s /dev/zero "$inf" ;;
    fifo) mkfifo "$inf" ;;
    invalid-utf8) printf '[DeleteFiles]\nFDEL=%s\n\377\n' "$dir/files/kept" >"$inf" ;;
    oversized)
      { printf '[DeleteFiles]\nFDEL=%s\n' "$dir/files/kept"; head -c 2000000 /dev/zero; } >"$inf" ;;
  esac
  status=0
  timeout 60 "$program" -quiet >"$dir/out.txt" 2>"$dir/err.txt" || status=$?
  [ "$status" != 124 ] || fail "the run with a script that is $case waited for ever"
  [ "$status" != 0 ] || fail "the run with a script that is $case exited 0"
  printf ':uninstall_failure\n:uninstall_done\n' >"$dir/expected.txt"
  diff -u "$dir/expected.txt" "$dir/out.txt" || fail "the lines of a script that is $case"
  grep -q "cannot read its list" "$dir/err.txt" || fail "no reason given for a script that is $case"
  [ -e "$dir/files/kept" ] || fail "the run with a script that is $case removed a file"
  echo "a script that is $case: status $status, $(tail -n 1 "$dir/err.txt")"
done
rm -rf "$inf"

# A path that cannot be removed fails its entry, and the run says so.
touch "$dir/files/locked"
chattr +i "$dir/files/locked"
script "[DeleteFiles]" "FDEL=$dir/files/locked"
status=0
"$program" -quiet >"$dir/out.txt" 2>"$dir/err.txt" || status=$?
chattr -i "$dir/files/locked"
[ "$status" != 0 ] || fail "the failing quiet run exited 0"
printf ':uninstall_start\n:uninstall_failure\n:uninstall_done\n' >"$dir/expected.txt"
diff -u "$dir/expected.txt" "$dir/out.txt" || fail "the failing run's lines"

# "-quiet" in the second place: the confirmation window waits for a person; nothing is removed
# and nothing written until SIGTERM ends the run.
touch "$dir/files/kept"
script "[DeleteFiles]" "FDEL=$dir/files/kept"
run_until_terminated 0 "Waiting for the user's confirmation" \
  "a second-place -quiet did not show the confirmation" x -quiet
[ ! -s "$dir/out.txt" ] || fail "the interactive run wrote: $(cat "$dir/out.txt")"
[ -e "$dir/files/kept" ] || fail "the interactive run removed a file unasked"

# The "STOP=" application runs. A quiet run, with no display, has nobody to dismiss an alert:
# the alert's text goes to standard error, the failure lines to standard output, and the run
# ends at once with a status that is not 0. `timeout` only guards against a hang; the time the
# run took is shown, not judged. Nothing is removed and the application named by "QUIT=" is not
# asked to quit.
cp /bin/sleep "$dir/stopper"
"$dir/stopper" 600 &
stopper=$!
pids+=("$stopper")
script "[AppInfo]" "STOP=$dir/stopper" "QUIT=$dir/stopper" "[DeleteFiles]" "FDEL=$dir/files/kept"
status=0
started=$(date +%s%N)
env -u QT_QPA_PLATFORM -u DISPLAY -u WAYLAND_DISPLAY timeout 60 "$program" -quiet \
  >"$dir/out.txt" 2>"$dir/err.txt" || status=$?
echo "the stopped quiet run took $((($(date +%s%N) - started) / 1000000)) ms"
[ "$status" != 124 ] || fail "the stopped quiet run still waited after 60 s"
[ "$status" != 0 ] || fail "the stopped quiet run exited 0"
printf ':uninstall_failure\n:uninstall_done\n' >"$dir/expected.txt"
diff -u "$dir/expected.txt" "$dir/out.txt" || fail "the stopped quiet run's lines"
grep -q "cannot be removed while" "$dir/err.txt" || fail "no alert text on standard error"
[ -e "$dir/files/kept" ] || fail "the stopped run removed a file"
kill -0 "$stopper" 2>/dev/null || fail "the STOP= application was asked to quit"

# A windowed run keeps the alert, which waits for a person until SIGTERM ends the run, as a
# failure.
run_until_terminated 1 "cannot be removed while" "no alert for the running STOP= application"
[ ! -s "$dir/out.txt" ] || fail "the stopped windowed run wrote: $(cat "$dir/out.txt")"
[ -e "$dir/files/kept" ] || fail "the stopped windowed run removed a file"
kill -0 "$stopper" 2>/dev/null || fail "the STOP= application was asked to quit"

# A user's run of the shipped script, over a scratch installation laid out as the package lays
# it out. The stand-in pkexec, first on PATH, records its calls and runs the helper as pkexec
# would (an environment of its own, the root folder) but without its rights: the scratch
# installation belongs to the user, who is "nobody". The uninstaller runs from the
# installation's own bundle, with no display; the package tool is a stand-in that records its
# arguments.
user=nobody
group="$(id -gn "$user")"
run="$dir/user-run"
root="$run/root"
product="$root/opt/penwise"
mkdir -p "$run/pkexec" "$run/home" "$product/uninstaller/bin" "$product/uninstaller/Resources"
{
  echo '#!/bin/sh'
  echo "echo \"\$*\" >> '$run/pkexec-calls'"
  echo 'cd / || exit 127'
  echo "exec env -i PATH=/usr/bin:/bin PENWISE_PACKAGE_TOOL='$run/package-tool' \"\$@\""
} >"$run/pkexec/pkexec"
{
  echo '#!/bin/sh'
  echo "echo \"\$*\" >> '$run/package-tool-calls'"
} >"$run/package-tool"
chmod 755 "$run/pkexec/pkexec" "$run/package-tool"
cp "$program" "$product/uninstaller/bin/penwise-uninstaller"
cp "$helper" "$product/uninstaller/bin/penwise-uninstaller-helper"
# The shipped script with every path moved into the scratch root, and no STOP= (the machine's
# own package manager may be at work).
sed -e '/^STOP=/d' -e "s#^\(QUIT\|GLOG\|EDEL\|FDEL\|SDEL\)=/#\1=$root/#" "$shipped_script" \
  >"$product/uninstaller/Resources/UninstallInfo.inf"
entries=()
section=
while IFS= read -r line; do
  case "$line" in
    "["*"]") section="$line" ;;
    EDEL=* | FDEL=* | SDEL=*) [ "$section" != "[DeleteFiles]" ] || entries+=("${line:5}") ;;
  esac
done <"$product/uninstaller/Resources/UninstallInfo.inf"
[ "${#entries[@]}" -ge 10 ] || fail "the shipped script names only ${#entries[@]} paths"
for path in "${entries[@]}"; do
  case "$path" in
    "$product" | "$product/uninstaller") ;;
    "$root"/usr/bin/*)
      mkdir -p "$(dirname "$path")"
      ln -s "/opt/penwise/driver/bin/$(basename "$path")" "$path"
      ;;
    */driver | */examples | */doc/penwise) mkdir -p "$path/sub" && touch "$path/sub/file" ;;
    *) mkdir -p "$(dirname "$path")" && touch "$path" ;;
  esac
done
touch "$run/pkexec-calls" "$run/package-tool-calls"
chmod 666 "$run/pkexec-calls" "$run/package-tool-calls"
chmod 755 "$dir" "$run"
chown -R "$user:$group" "$root" "$run/home"
status=0
timeout 120 setpriv --reuid="$user" --regid="$group" --clear-groups \
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u PENWISE_BUNDLE_PATH \
  HOME="$run/home" PENWISE_PREFERENCES_ROOT="$run/home/preferences" \
  PATH="$run/pkexec:/usr/bin:/bin" \
  "$product/uninstaller/bin/penwise-uninstaller" -quiet >"$dir/out.txt" 2>"$dir/err.txt" ||
  status=$?
[ "$status" = 0 ] || { cat "$dir/err.txt" "$dir/out.txt" >&2; fail "the user's run exited $status"; }
[ "$(head -n 1 "$dir/out.txt")" = ":uninstall_start" ] || fail "the user's run did not start"
[ "$(tail -n 2 "$dir/out.txt" | tr '\n' ' ')" = ":uninstall_success :uninstall_done " ] ||
  { cat "$dir/out.txt" >&2; fail "the user's run did not succeed"; }
[ "$(wc -l <"$run/pkexec-calls")" = 1 ] ||
  fail "pkexec was called $(wc -l <"$run/pkexec-calls") times"
grep -qx "$product/uninstaller/bin/penwise-uninstaller-helper" "$run/pkexec-calls" ||
  fail "pkexec was not asked for the helper: $(cat "$run/pkexec-calls")"
grep -qx -- "--purge penwise" "$run/package-tool-calls" || fail "the package was not forgotten"
for path in "${entries[@]}"; do
  [ ! -e "$path" ] && [ ! -L "$path" ] || fail "the user's run left $path"
done
[ ! -e "$product" ] && [ ! -L "$product" ] || fail "the user's run left the product folder"
echo "the user's run: one pkexec call, ${#entries[@]} paths removed"

echo "PASS"
