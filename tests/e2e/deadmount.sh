#!/usr/bin/env bash
# End to end: a share that stops answering, mapped as a drive. The tests' own FUSE file system
# ($STUCKFS) is mounted in a private mount namespace and its server stopped (SIGSTOP). With the
# dead share beside the drive scanned at start-up, and with the dead share as the current drive
# scanned at start-up, the real binary under Xvfb shows its window, answers the keyboard, and
# closes at once, nothing left waiting on the share; a save path typed into the share leaves the
# Save dialog answering. Skips (77) where FUSE cannot be mounted.
set -euo pipefail
skip() { echo "e2e deadmount: skipped: $*"; exit 77; }
[ -n "${STUCKFS:-}" ] && [ -x "$STUCKFS" ] || skip "the tests' FUSE file system was not built"
[ "$(id -u)" -eq 0 ] || skip "not root: no mount namespace of its own"
[ -c /dev/fuse ] || skip "no /dev/fuse"
if [ -z "${BEXLOR_E2E_PRIVATE:-}" ]; then
  command -v unshare >/dev/null || skip "no unshare"
  unshare -m --propagation private true 2>/dev/null || skip "no mount namespace of its own (unshare -m)"
  BEXLOR_E2E_PRIVATE=1 exec unshare -m --propagation private bash "$0" "$@"
fi

# Under AddressSanitizer the leak check at exit stops every thread first, and a thread of ours
# is left waiting in the kernel on the stopped server by design: the check would wait with it.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
source "$(dirname "$0")/lib/session.bash" "$1"
server=""
stop_share() {
  [ -n "$server" ] || return 0
  kill -CONT "$server" 2>/dev/null || true
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  umount -l "$work/share" 2>/dev/null || true
  server=""
}
trap 'stop_share; cleanup' EXIT

mkdir -p "$work/share" "$work/tree/Alpha"
truncate -s 1000 "$work/tree/Alpha/a"
"$STUCKFS" "$work/share" &
server=$!
for _ in $(seq 100); do grep -q " $work/share .* - fuse" /proc/self/mountinfo && break; sleep 0.1; done
grep -q " $work/share " /proc/self/mountinfo || skip "the FUSE file system could not be mounted"
start_display

# How many threads of the program wait in the kernel on the share.
waiting_on_share() {
  local n=0 t
  for t in /proc/"$app_pid"/task/*/wchan; do
    grep -qE 'fuse|request_wait_answer' "$t" 2>/dev/null && n=$((n + 1))
  done
  echo "$n"
}

# Closes with Esc and wants the process gone within $2 tenths of a second, with exit code 0.
close_at_once() {
  focus_main
  xdotool key Escape
  for _ in $(seq "$2"); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$app_pid" 2>/dev/null; then fail "$1: the program did not close at once"; fi
  wait "$app_pid" || fail "$1: exit code $?"
  app_pid=""
}

# 1. The dead share beside the drive scanned at start-up (the working directory's).
printf '[DRIVES]\r\nX=%s\r\nY=%s\r\n[STARTUP]\r\nScan=1\r\n' "$work/share" "$work/tree" \
  > "$work/config/bexlor/BEXLOR.INI"
kill -STOP "$server"
start_bexlor
scan_again
close_at_once "beside a dead share" 20

# 2. The dead share is the current drive, scanned at start-up: no scan of it is kept, and the
# window answers and closes.
kill -CONT "$server"
printf '[DRIVES]\r\nX=%s\r\n[STARTUP]\r\nScan=1\r\n' "$work/share" > "$work/config/bexlor/BEXLOR.INI"
rm -f "$work"/state/bexlor/*.scan
(cd "$work/share" && kill -STOP "$server" && exec "$bin") &
app_pid=$!
win="$(wait_window '^Bexlor$')" || fail "on a dead share: the main window did not appear"
# A scan asked for with the keyboard gives up on the share at once (its opening at start-up
# still hangs); the window then closes on Esc at once.
[ "$(waiting_on_share)" -ge 1 ] || fail "nothing waits on the share: it was not dead"
focus_main
xdotool key --clearmodifiers alt+s
close_at_once "on a dead share" 20
[ -z "$(kept_stamp)" ] || fail "a scan of the dead share was kept"

# 3. Save Table with a path typed into the dead share: the dialog takes every key while its look
# at the share hangs on a worker, Esc puts it away, and the window's own thread never waits.
printf '[DRIVES]\r\nX=%s\r\nY=%s\r\n[STARTUP]\r\nScan=1\r\n' "$work/share" "$work/tree" \
  > "$work/config/bexlor/BEXLOR.INI"
start_bexlor
focus_main
xdotool key --clearmodifiers ctrl+s
dialog="$(wait_window '^Save Bexlor Table$')" || fail "no Save dialog"
take_focus "$dialog" || fail "the Save dialog did not take the keyboard"
before="$(waiting_on_share)"  # what already waits on the share (the start-up's looks at X)
xdotool type --delay 20 "$work/share/d/report.txt"
xdotool key Return
for _ in $(seq 300); do [ "$(waiting_on_share)" -gt "$before" ] && break; sleep 0.1; done
[ "$(waiting_on_share)" -gt "$before" ] || fail "the typed path was never looked at"
grep -qE 'fuse|request_wait_answer' /proc/"$app_pid"/task/"$app_pid"/wchan &&
  fail "the window's thread waits on the share"
xdotool key Escape
wait_gone "$dialog" || fail "the Save dialog did not close on Esc while its look hung"
close_at_once "after the Save dialog on a dead share" 20
echo "e2e deadmount: passed"
