#!/usr/bin/env bash
# End to end: Tools > Open Folder (Ctrl+O) on the table's current row, and the Open Folder button
# of the directory information window, hand that row's host directory, as a file URL, to the
# desktop, which here is a stub file manager (xdg-open first on PATH) that records its
# arguments; "free space" hands over nothing.
source "$(dirname "$0")/lib/session.bash" "$1"

mkdir -p "$work/tree/two words"
truncate -s 1000 "$work/tree/two words/a"
cat > "$work/bin/xdg-open" <<STUB
#!/bin/sh
for arg in "\$@"; do printf '%s\n' "\$arg" >> "$work/opened"; done
STUB
chmod +x "$work/bin/xdg-open"
export PATH="$work/bin:$PATH"

start_display
start_bexlor

# Free space hands over nothing (a beep). The keys are handled in the order sent, so once the
# second row's folder is there, the first Ctrl+O has been handled: the file then holds one line.
cursor_to_row 0
xdotool key --clearmodifiers ctrl+o
cursor_to_row 2  # free space, X:\*.*, X:\TWO WORDS\*.*
xdotool key --clearmodifiers ctrl+o
for _ in $(seq 300); do [ -s "$work/opened" ] && break; sleep 0.1; done
[ -s "$work/opened" ] || fail "Ctrl+O opened no folder"
[ "$(cat "$work/opened")" = "file://$work/tree/two%20words" ] ||
  fail "opened $(cat -A "$work/opened"), not file://$work/tree/two%20words"
[ -d "$work/tree/two words" ] && [ -f "$work/tree/two words/a" ] || fail "the folder was changed"

# The directory information window's button: a directory larger than the free space (a sparse
# file) is the pie's first slice, which covers the disc's left half.
# Three times the free space, within what any local file system allows for one file.
huge=$(( $(df --output=avail -B1 "$work/tree" | tail -n 1) * 3 ))
[ "$huge" -lt 15000000000000 ] || huge=15000000000000
truncate -s "$huge" "$work/tree/two words/huge"
scan_again
: > "$work/opened"
focus_main
xdotool key --clearmodifiers alt+g
pie="$(wait_window '^X:\\$')" || fail "no pie window"
take_focus "$pie" || fail "the pie window did not come up"
eval "$(xdotool getwindowgeometry --shell "$pie")"
xdotool mousemove --window "$pie" $(( WIDTH / 2 - WIDTH / 8 )) $(( HEIGHT / 2 )) click 1
info="$(wait_window '^X:\\TWO WORDS\\\*\.\*$')" || fail "no directory information window"
take_focus "$info" || fail "the directory information window did not take the keyboard"
xdotool key --clearmodifiers alt+o
for _ in $(seq 300); do [ -s "$work/opened" ] && break; sleep 0.1; done
[ "$(cat "$work/opened")" = "file://$work/tree/two%20words" ] ||
  fail "the info window's Open Folder opened $(cat -A "$work/opened")"
xdotool key Escape
wait_gone "$info" || fail "the directory information window did not close on Esc"
take_focus "$pie" || fail "the pie window did not take the keyboard"
xdotool key Escape
wait_gone "$pie" || fail "the pie window did not close on Esc"

stop_bexlor
echo "e2e openfolder: passed"
