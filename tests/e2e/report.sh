#!/usr/bin/env bash
# End to end: the real binary under Xvfb scans a fixture drive mapped in DRIVES (Scan on
# startup), saves the report with the keyboard (Ctrl+S, the path, Enter), closes with the
# keyboard, and the report and the settings file say what they must.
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

mkdir -p "$work/tree/Alpha/deep" "$work/tree/Beta" "$work/config/bexlor" "$work/run"
chmod 700 "$work/run"
truncate -s 1000 "$work/tree/Alpha/a"
truncate -s 2345678 "$work/tree/Alpha/deep/big"
truncate -s 5 "$work/tree/Beta/b"
truncate -s 7 "$work/tree/rootfile"
printf '[DRIVES]\r\nX=%s\r\n[STARTUP]\r\nScan=1\r\n' "$work/tree" > "$work/config/bexlor/BEXLOR.INI"
export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run"
unset QT_QPA_PLATFORM

display=""
for n in $(seq 90 140); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || fail "no free X display"
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY="$display"
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

(cd "$work/tree" && exec "$bin") &
app_pid=$!
win=""
for _ in $(seq 100); do
  win="$(xdotool search --onlyvisible --name '^Bexlor$' 2>/dev/null | head -n 1 || true)"
  [ -n "$win" ] && break
  sleep 0.1
done
[ -n "$win" ] || fail "the main window did not appear"
sleep 3  # the start-up scan runs one second after the window is shown

# Saves the report with the keyboard: Ctrl+S, the path, Enter, then Enter on the confirmation.
save_report() {
  local path="$1" dialog="" box=""
  xdotool windowfocus --sync "$win" 2>/dev/null || xdotool windowfocus "$win"
  xdotool key --clearmodifiers ctrl+s
  for _ in $(seq 50); do
    dialog="$(xdotool search --onlyvisible --name '^Save Bexlor Table$' 2>/dev/null | head -n 1 || true)"
    [ -n "$dialog" ] && break
    sleep 0.1
  done
  [ -n "$dialog" ] || fail "Ctrl+S did not open the Save dialog"
  sleep 0.5
  xdotool windowfocus "$dialog" 2>/dev/null || true
  xdotool type --delay 20 "$path"
  xdotool key Return
  for _ in $(seq 50); do
    box="$(xdotool search --onlyvisible --name "^$path\$" 2>/dev/null | head -n 1 || true)"
    [ -n "$box" ] && break
    sleep 0.1
  done
  [ -n "$box" ] || fail "no \"Table written successfully\" box for $path"
  xdotool windowfocus "$box" 2>/dev/null || true
  xdotool key Return
  sleep 0.5
  [ -f "$path" ] || fail "the report $path was not written"
}

save_report "$work/report.txt"
report="$work/report.txt"
header="$(printf '%-40s %9s %3s %5s %4s %8s\r' Path DirSize Perc Files Subd Date)"
[ "$(head -n 1 "$report")" = "$header" ] || fail "header line: $(head -n 1 "$report" | cat -A)"
grep -q $'^free space ' "$report" || fail "no free space row"
grep -qa 'X:\\ALPHA\\\*\.\* *2346678 ' "$report" || fail "no Alpha row of 2346678 bytes: $(cat -A "$report")"
grep -qa 'X:\\BETA\\\*\.\* *5 ' "$report" || fail "no Beta row"
grep -qa '^Drive size: [0-9]*, Free space: [0-9]*'$'\r''$' "$report" || fail "no drive line"
[ "$(tail -c 2 "$report" | od -An -c | tr -d ' ')" = '\r\n' ] || fail "lines do not end in CR LF"

# Scan again with the keyboard (the Scan button's mnemonic), then with the mouse.
truncate -s 1000 "$work/tree/Beta/more"
xdotool windowfocus --sync "$win" 2>/dev/null || xdotool windowfocus "$win"
xdotool key --clearmodifiers alt+s
sleep 2
save_report "$work/report2.txt"
grep -qa 'X:\\BETA\\\*\.\* *1005 ' "$work/report2.txt" || fail "Alt+S did not scan again: $(cat -A "$work/report2.txt")"

truncate -s 1000 "$work/tree/Beta/more2"
eval "$(xdotool getwindowgeometry --shell "$win")"
# The Scan button: x 4 dialog units (6 pixels), 52 x 24 pixels; its top lies 46 pixels above the
# bottom of the fields' area, which the status line (24 pixels) follows.
xdotool mousemove --window "$win" 32 $(( HEIGHT - 24 - 46 + 12 )) click 1
sleep 2
save_report "$work/report3.txt"
grep -qa 'X:\\BETA\\\*\.\* *2005 ' "$work/report3.txt" || fail "a click on Scan did not scan again: $(cat -A "$work/report3.txt")"

# Close with the keyboard: Esc is command 2, which closes the main window.
xdotool windowfocus "$win" 2>/dev/null || true
xdotool key Escape
for _ in $(seq 50); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$app_pid" 2>/dev/null; then fail "the program did not close on Esc"; fi
wait "$app_pid" || fail "exit code $?"
app_pid=""
grep -q '^Scan=1' "$work/config/bexlor/BEXLOR.INI" || fail "Scan on startup not kept"
grep -q '^Main=' "$work/config/bexlor/BEXLOR.INI" || fail "the window position was not saved"
echo "e2e report: passed"
