#!/usr/bin/env bash
# End to end: scan a fixture drive, change the tree (one directory grows, one is new, one is
# gone), scan again, open Tools > Changes Since Last Scan with the keyboard, save the list with
# the window's Save, and read the list: the caption, free space first, growth first, new and gone
# marked. The scan is kept in the state directory between the two.
source "$(dirname "$0")/lib/session.bash" "$1"

mkdir -p "$work/tree/Grows" "$work/tree/Gone"
truncate -s 1000 "$work/tree/Grows/a"
truncate -s 500 "$work/tree/Gone/b"

start_display
start_bexlor
ls "$work/state/bexlor/"*.scan >/dev/null 2>&1 || fail "the first scan was not kept"

truncate -s 4000 "$work/tree/Grows/more"
mkdir -p "$work/tree/New"
truncate -s 300 "$work/tree/New/n"
rm -r "$work/tree/Gone"
scan_again

focus_main
shown="$(shown_windows)"
xdotool key --clearmodifiers alt+t
wait_more_windows "$shown" || fail "the Tools menu did not open"
xdotool key c
changes="$(wait_window '^Changes of X:\\ since 20[0-9-]* [0-9:]*$')" || fail "no Changes window"
take_focus "$changes" || fail "the Changes window did not take the keyboard"
xdotool key --clearmodifiers alt+s
save_in_dialog '^Save Changes$' "$work/changes.txt"

list="$work/changes.txt"
head -n 1 "$list" | grep -q '^Changes of X:\\ since 20' || fail "caption line: $(head -n 1 "$list")"
sed -n 4p "$list" | grep -q '^free space ' || fail "free space does not head the list: $(cat "$list")"
sed -n 5p "$list" | grep -Eq '^X:\\GROWS\\\*\.\* +1000 +5000 +4000 +\+400% +1 +2$' ||
  fail "the row that grew most is not first: $(cat "$list")"
grep -Eq '^X:\\NEW\\\*\.\* +0 +300 +300 +new +0 +1$' "$list" || fail "no new row: $(cat "$list")"
tail -n 1 "$list" | grep -Eq '^X:\\GONE\\\*\.\* +500 +0 +-500 +gone +1 +0$' ||
  fail "the gone row is not last: $(cat "$list")"

take_focus "$changes" || fail "the Changes window did not take the keyboard back"
xdotool key Escape
wait_gone "$changes" || fail "the Changes window did not close on Esc"
stop_bexlor
echo "e2e changes: passed"
