#!/usr/bin/env bash
# End to end: Tools > Open Folder (Ctrl+O) on the table's current row hands that row's host
# directory, as a file URL, to the desktop, which here is a stub file manager (xdg-open first on
# PATH) that records its arguments; "free space" hands over nothing.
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

cursor_to_row 0  # free space: a beep, no folder
xdotool key --clearmodifiers ctrl+o
sleep 1
[ ! -e "$work/opened" ] || fail "free space opened $(cat "$work/opened")"

cursor_to_row 2  # free space, X:\*.*, X:\TWO WORDS\*.*
xdotool key --clearmodifiers ctrl+o
for _ in $(seq 50); do [ -s "$work/opened" ] && break; sleep 0.1; done
[ -s "$work/opened" ] || fail "Ctrl+O opened no folder"
[ "$(cat "$work/opened")" = "file://$work/tree/two%20words" ] ||
  fail "opened $(cat -A "$work/opened"), not file://$work/tree/two%20words"
[ -d "$work/tree/two words" ] && [ -f "$work/tree/two words/a" ] || fail "the folder was changed"

stop_bexlor
echo "e2e openfolder: passed"
