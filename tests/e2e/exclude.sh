#!/usr/bin/env bash
# End to end: the settings' EXCLUDE section keeps the walk out of a directory by name and one by
# its path; a line that can match nothing is said in a box at start. The scan on startup shows
# the excluded top-level directory as a row of 0 bytes and leaves out what lies below the
# other; the JSON report lists both.
source "$(dirname "$0")/lib/session.bash" "$1"

mkdir -p "$work/tree/Proj/src" "$work/tree/Proj/node_modules/lib" "$work/tree/Skip"
truncate -s 1000 "$work/tree/Proj/src/a"
truncate -s 500000 "$work/tree/Proj/node_modules/lib/big"
truncate -s 70000 "$work/tree/Skip/x"
truncate -s 7 "$work/tree/rootfile"
printf '[EXCLUDE]\r\n1=node_modules\r\n2=%s/Skip\r\n3=rel/ative\r\n' "$work/tree" \
  >> "$work/config/bexlor/BEXLOR.INI"

start_display
(cd "$work/tree" && exec "$bin") &
app_pid=$!
box="$(wait_window '^Error$')" || fail "the refused line was not said"
xdotool windowfocus "$box" 2>/dev/null || true
xdotool key Return
win="$(wait_window '^Bexlor$')" || fail "the main window did not appear"
wait_scan_kept ""

save_report "$work/report.txt"
report="$work/report.txt"
grep -qa 'X:\\PROJ\\\*\.\* *1000 *[0-9]* *1 *2 ' "$report" ||
  fail "Proj is not 1000 bytes, 1 file, 2 subdirectories: $(cat -A "$report")"
grep -qa 'X:\\SKIP\\\*\.\* *0 *[0-9]* *0 *0 ' "$report" ||
  fail "Skip is not a row of 0 bytes: $(cat -A "$report")"
stop_bexlor

# The report on the command line lists what the walk left out; the refused line is said on
# standard error.
(cd "$work/tree" && "$bin" --report --format json) > "$work/report.json" 2> "$work/stderr" ||
  fail "the JSON report failed: $(cat "$work/stderr")"
grep -q "rel/ative" "$work/stderr" || fail "the refused line was not said: $(cat "$work/stderr")"
python3 - "$work" <<'PY' || fail "JSON: $(cat "$work/report.json")"
import json, sys
work = sys.argv[1]
report = json.load(open(work + "/report.json"))
got = [e["path"] for e in report["excluded"]]
assert got == [work + "/tree/Proj/node_modules", work + "/tree/Skip"], got
PY
echo "e2e exclude: passed"
