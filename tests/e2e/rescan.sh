#!/usr/bin/env bash
# End to end: after the start-up scan a file is added below a top-level directory; F5 on that
# row rescans it, and the report saved next holds the row's new size and file count while the
# rest of the table is as the scan left it. F5 on "free space" changes nothing.
source "$(dirname "$0")/lib/session.bash" "$1"

mkdir -p "$work/tree/Only/Inner"
truncate -s 1000 "$work/tree/Only/a"
truncate -s 7 "$work/tree/rootfile"

start_display
start_bexlor
save_report "$work/before.txt"
grep -qa 'X:\\ONLY\\\*\.\* *1000 ' "$work/before.txt" || fail "first scan: $(cat -A "$work/before.txt")"

truncate -s 4000 "$work/tree/Only/Inner/more"
truncate -s 9 "$work/tree/rootfile2"  # the root's own files: not rescanned with ONLY
cursor_to_row 0
xdotool key F5
cursor_to_row 2  # free space, X:\*.*, X:\ONLY\*.*
xdotool key F5
# The rescan runs inside the handling of F5, so the keys that follow wait for its end.
save_report "$work/after.txt"
grep -qa 'X:\\ONLY\\\*\.\* *5000 *[0-9]* *2 *1 ' "$work/after.txt" ||
  fail "F5 did not rescan the row: $(cat -A "$work/after.txt")"
grep -qa 'X:\\\*\.\* *7 ' "$work/after.txt" || fail "the root's files changed: $(cat -A "$work/after.txt")"
[ "$(grep -c . "$work/after.txt")" = "$(grep -c . "$work/before.txt")" ] || fail "rows came or went"

stop_bexlor
echo "e2e rescan: passed"
