#!/usr/bin/env bash
# End to end: the real binary under Xvfb scans a fixture drive mapped in DRIVES (Scan on
# startup), saves the report with the keyboard (Ctrl+S, the path, Enter), closes with the
# keyboard, and the report and the settings file say what they must.
source "$(dirname "$0")/lib/session.bash" "$1"

mkdir -p "$work/tree/Alpha/deep" "$work/tree/Beta"
truncate -s 1000 "$work/tree/Alpha/a"
truncate -s 2345678 "$work/tree/Alpha/deep/big"
truncate -s 5 "$work/tree/Beta/b"
truncate -s 7 "$work/tree/rootfile"

start_display
start_bexlor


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
scan_again
save_report "$work/report2.txt"
grep -qa 'X:\\BETA\\\*\.\* *1005 ' "$work/report2.txt" || fail "Alt+S did not scan again: $(cat -A "$work/report2.txt")"

truncate -s 1000 "$work/tree/Beta/more2"
eval "$(xdotool getwindowgeometry --shell "$win")"
# The Scan button: x 4 dialog units (6 pixels), 52 x 24 pixels; its top lies 46 pixels above the
# bottom of the fields' area, which the status line (24 pixels) follows.
before="$(kept_stamp)"
xdotool mousemove --window "$win" 32 $(( HEIGHT - 24 - 46 + 12 )) click 1
wait_scan_kept "$before"
save_report "$work/report3.txt"
grep -qa 'X:\\BETA\\\*\.\* *2005 ' "$work/report3.txt" || fail "a click on Scan did not scan again: $(cat -A "$work/report3.txt")"

# Close with the keyboard: Esc is command 2, which closes the main window.
stop_bexlor
grep -q '^Scan=1' "$work/config/bexlor/BEXLOR.INI" || fail "Scan on startup not kept"
grep -q '^Main=' "$work/config/bexlor/BEXLOR.INI" || fail "the window position was not saved"
echo "e2e report: passed"
