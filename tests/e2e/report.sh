#!/usr/bin/env bash
# End to end: the real binary under Xvfb scans a fixture drive mapped in DRIVES (Scan on
# startup), saves the report with the keyboard (Ctrl+S, the path, Enter), closes with the
# keyboard, and the report and the settings file say what they must. `bexlor --report` of the
# same drive, while the window runs, writes the same bytes as Save did.
# The tree lies on a file system of its own (a tmpfs in a mount namespace of this test), so that
# its free space, which both reports hold, stays the same between them.
if [ -z "${BEXLOR_E2E_NS:-}" ]; then
  for flags in -m -rm; do
    if unshare "$flags" true 2>/dev/null; then
      BEXLOR_E2E_NS=1 exec unshare "$flags" bash "$0" "$@"
    fi
  done
fi
source "$(dirname "$0")/lib/session.bash" "$1"
if [ -n "${BEXLOR_E2E_NS:-}" ]; then
  mount -t tmpfs -o size=16m bexlor-e2e "$work/tree" || fail "cannot mount the tree's tmpfs"
  # The program and the display are ended first: the program's current directory is in the tree.
  trap 'kill $app_pid $xvfb_pid 2>/dev/null || true; wait 2>/dev/null || true
        umount -l "$work/tree" 2>/dev/null || true; cleanup' EXIT
fi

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

# The report without a window, of the same drive while the window runs (and holds its lock).
(cd / && timeout 60 "$bin" --report --drive X -o "$work/cli.txt") || fail "bexlor --report: status $?"
if [ -n "${BEXLOR_E2E_NS:-}" ]; then
  cmp "$report" "$work/cli.txt" || fail "--report differs from Save: $(diff <(cat -A "$report") <(cat -A "$work/cli.txt"))"
else
  echo "e2e: no mount namespace; the free-space figures are left out of the comparison"
  cmp <(grep -av '^free space\|^Drive size\|^[0-9]' "$report") <(grep -av '^free space\|^Drive size\|^[0-9]' "$work/cli.txt") ||
    fail "--report differs from Save: $(diff <(cat -A "$report") <(cat -A "$work/cli.txt"))"
fi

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
