# Shared by the end-to-end tests of the Tools additions: a work directory with a fixture tree
# mapped as X: (Scan on startup), settings, state and runtime directories of its own, an Xvfb
# display, the real binary started in the tree, and helpers that wait on what they look for.
# Sourced with the binary's path in $1.
set -euo pipefail
bin="$(readlink -f "$1")"
work="$(mktemp -d /tmp/bexlor-e2e-XXXXXX)"
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "e2e: $*" >&2; exit 1; }
# shellcheck source=../../support/display.bash
source "$(dirname "${BASH_SOURCE[0]}")/../../support/display.bash"

mkdir -p "$work/tree" "$work/config/bexlor" "$work/state" "$work/run" "$work/bin"
chmod 700 "$work/run"
export XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" XDG_RUNTIME_DIR="$work/run"
unset QT_QPA_PLATFORM XDG_CURRENT_DESKTOP
printf '[DRIVES]\r\nX=%s\r\n[STARTUP]\r\nScan=1\r\n' "$work/tree" > "$work/config/bexlor/BEXLOR.INI"

# Waits until the window $1 is no longer shown (closed or hidden), up to 30 seconds.
wait_gone() {
  for _ in $(seq 300); do
    xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable' || return 0
    sleep 0.1
  done
  return 1
}

# The number of windows of the program that are shown now (menus and boxes included).
shown_windows() { xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null | wc -l || true; }
# Waits until more than $1 windows of the program are shown (a menu has opened), up to 30 s.
wait_more_windows() {
  for _ in $(seq 300); do
    [ "$(shown_windows)" -gt "$1" ] && return 0
    sleep 0.1
  done
  return 1
}

# The time the drive's last full scan was kept (empty before the first): each full scan that
# runs to its end writes it, so a test waits for it to change rather than for the clock.
kept_stamp() { stat -c '%y' "$work"/state/bexlor/*.scan 2>/dev/null || true; }
wait_scan_kept() {
  local before="$1" now=""
  for _ in $(seq 600); do
    now="$(kept_stamp)"
    # Kept when the scan command has returned: the keys that follow reach the idle window.
    [ -n "$now" ] && [ "$now" != "$before" ] && return 0
    sleep 0.1
  done
  fail "no full scan came to its end"
}

# Starts Bexlor in the tree and waits for its start-up scan to end.
start_bexlor() {
  (cd "$work/tree" && exec "$bin") &
  app_pid=$!
  win="$(wait_window '^Bexlor$')" || fail "the main window did not appear"
  wait_scan_kept ""
}

# Scans again with the Scan button's mnemonic and waits for the scan to end.
scan_again() {
  local before
  before="$(kept_stamp)"
  focus_main
  xdotool key --clearmodifiers alt+s
  wait_scan_kept "$before"
}

focus_main() { take_focus "$win" || fail "the main window did not take the keyboard"; }

# Puts the table's cursor on data row $1 (0 = the first, "free space") with the keyboard, after
# one click on the first row. The click and the keys reach the window in the order sent, so the
# keys that follow act on that row.
cursor_to_row() {
  focus_main
  # The first data row: below the menu bar and the column titles.
  xdotool mousemove --window "$win" 260 60 click 1
  for _ in $(seq "$1"); do xdotool key Down; done
}

stop_bexlor() {
  focus_main
  xdotool key Escape
  for _ in $(seq 300); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$app_pid" 2>/dev/null; then fail "the program did not close on Esc"; fi
  wait "$app_pid" || fail "exit code $?"
  app_pid=""
}

# In the Save dialog captioned as the pattern $1 says: types the path $2, Enter, then Enter on
# the box that confirms the writing (captioned with the path); the file must be there.
save_in_dialog() {
  local path="$2" dialog="" box=""
  dialog="$(wait_window "$1")" || fail "no Save dialog $1"
  take_focus "$dialog" || fail "the Save dialog did not take the keyboard"
  xdotool type --delay 20 "$path"
  xdotool key Return
  box="$(wait_window "^$path\$")" || fail "no box confirming that $path was written"
  take_focus "$box" || fail "the box did not take the keyboard"
  xdotool key Return
  wait_gone "$box" || fail "the box did not close"
  [ -f "$path" ] || fail "$path was not written"
}

# Saves the report with the keyboard: Ctrl+S, the path, Enter, then Enter on the confirmation.
save_report() {
  focus_main
  xdotool key --clearmodifiers ctrl+s
  save_in_dialog '^Save Bexlor Table$' "$1"
}
