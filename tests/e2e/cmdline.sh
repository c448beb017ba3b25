#!/usr/bin/env bash
# End to end: the command line of the real binary without a display. --help and --version, usage
# errors, the line said when no display can be opened, and --report in its forms: the text,
# JSON and CSV reports of a fixture tree, the file written with -o, its errors, a settings file
# and folders left as they were, a running window's lock not in the way, and Ctrl+C.
set -euo pipefail
bin="$(readlink -f "$1")"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d /tmp/bexlor-cmdline-XXXXXX)"
cleanup() { rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "e2e cmdline: $*" >&2; exit 1; }

mkdir -p "$work/config/bexlor" "$work/run" "$work/home" "$work/out"
chmod 700 "$work/run"
export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run" HOME="$work/home"
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM

# Runs the program; leaves its status in $status, its output in $work/stdout and $work/stderr.
run() {
  status=0
  timeout 60 "$bin" "$@" >"$work/stdout" 2>"$work/stderr" 9>&- || status=$?
}

# --help and --version need no display and take no lock: a held lock does not stop them.
# The lock is this shell's own, as a running window's would be; the programs do not inherit it.
exec 9>"$work/run/bexlor.lock"
flock -n 9 || fail "could not hold the instance lock"
for flag in --version -v; do
  run "$flag"
  [ "$status" = 0 ] || fail "$flag: status $status"
  [ "$(head -n 1 "$work/stdout")" = "Bexlor 2.01" ] || fail "$flag: $(cat "$work/stdout")"
  grep -q '^build 2\.01' "$work/stdout" || fail "$flag: no build version: $(cat "$work/stdout")"
  [ ! -s "$work/stderr" ] || fail "$flag wrote to standard error: $(cat "$work/stderr")"
done
for flag in --help -h; do
  run "$flag"
  [ "$status" = 0 ] || fail "$flag: status $status"
  for option in --report --drive --letter --output --format --version; do
    grep -q -- "$option" "$work/stdout" || fail "$flag does not list $option"
  done
done
# The manual page names every option the help lists.
manual="$(dirname "$bin")/share/man/man1/bexlor.1"
[ -f "$manual" ] || fail "no manual page at $manual"
for option in $(grep -o -- '--[a-z-]*' "$work/stdout" | sort -u); do
  grep -q -- "${option//-/\\\\-}" "$manual" || fail "the manual page does not name $option"
done

# Usage errors: the usage on standard error, status 2, nothing on standard output.
while IFS= read -r line; do
  # shellcheck disable=SC2086
  run $line
  [ "$status" = 2 ] || fail "'$line': status $status, not 2"
  grep -q '^Usage: bexlor' "$work/stderr" || fail "'$line': no usage: $(cat "$work/stderr")"
  [ ! -s "$work/stdout" ] || fail "'$line' wrote to standard output"
done <<'CASES'
--bogus
stray
--drive C
-o file
--report one two
--report --drive C /tmp
--report --drive 1
--report --drive CC
--report --letter Q
--report --format xml
--report -o
CASES

# Without a display: one line, status 1, no abort; with a display that is not there too.
run
[ "$status" = 1 ] || fail "without a display: status $status"
[ "$(wc -l <"$work/stderr")" = 1 ] || fail "without a display: $(cat "$work/stderr")"
grep -q -- '--report' "$work/stderr" || fail "the no-display line does not name --report"
DISPLAY=:9 run
[ "$status" = 1 ] || fail "with a dead display: status $status"
[ "$(wc -l <"$work/stderr")" = 1 ] || fail "with a dead display: $(cat "$work/stderr")"

# The fixture: sizes, a hard link (counted once), a name with a newline, one that is not UTF-8,
# one with a comma and quotes.
tree="$work/tree"
mkdir -p "$tree/Alpha/deep" "$tree/Beta" "$tree/$(printf 'new\nline')" "$tree/$(printf 'bad\xffname')" \
  "$tree/a,\"b\""
truncate -s 1000 "$tree/Alpha/a"
truncate -s 2345678 "$tree/Alpha/deep/big"
ln "$tree/Alpha/a" "$tree/Alpha/deep/link"
truncate -s 5 "$tree/Beta/b"
truncate -s 7 "$tree/rootfile"
truncate -s 3 "$tree/$(printf 'bad\xffname')/x"
printf '[DRIVES]\r\nX=%s\r\n[STARTUP]\r\nScan=1\r\n' "$tree" >"$work/config/bexlor/BEXLOR.INI"
snapshot() { (cd "$work" && find config run home tree -printf '%p %s %T@ %m\n' | sort); }
before="$(snapshot)"

run --report "$tree"
[ "$status" = 0 ] || fail "--report DIR: status $status: $(cat "$work/stderr")"
[ ! -s "$work/stderr" ] || fail "--report wrote to standard error, not a terminal: $(cat "$work/stderr")"
cp "$work/stdout" "$work/dir.txt"
report="$work/dir.txt"
header="$(printf '%-40s %9s %3s %5s %4s %8s\r' Path DirSize Perc Files Subd Date)"
[ "$(head -n 1 "$report")" = "$header" ] || fail "header: $(head -n 1 "$report" | cat -A)"
grep -qa '^B:\\ALPHA\\\*\.\* *2346678 .* 3 *1 [0-9-]*'$'\r''$' "$report" || fail "Alpha row: $(cat -A "$report")"
grep -qa '^B:\\NEW?LINE\\\*\.\* ' "$report" || fail "the newline of a name is not '?': $(cat -A "$report")"
grep -qa '^B:\\\*\.\* *7 ' "$report" || fail "root files row: $(cat -A "$report")"
grep -qa '^Drive size: [0-9]*, Free space: [0-9]*'$'\r''$' "$report" || fail "no drive line"
[ "$(tail -c 2 "$report" | od -An -c | tr -d ' ')" = '\r\n' ] || fail "lines do not end in CR LF"

# -o FILE, --letter and --drive: the same table under their letters.
run --report --letter q "$tree" -o "$work/out/q.txt"
[ "$status" = 0 ] && [ ! -s "$work/stdout" ] || fail "-o: status $status, or standard output used"
cmp -s <(sed 's/^B:/Q:/' "$report" | grep -av '^free space\|^Drive size\|^[0-9]') \
  <(grep -av '^free space\|^Drive size\|^[0-9]' "$work/out/q.txt") || fail "--letter Q differs: $(cat -A "$work/out/q.txt")"
run --report --drive x
[ "$status" = 0 ] || fail "--drive x: status $status: $(cat "$work/stderr")"
grep -qa '^X:\\ALPHA\\\*\.\* *2346678 ' "$work/stdout" || fail "--drive x: $(cat -A "$work/stdout")"
run --report "$tree/$(printf 'bad\xffname')"
[ "$status" = 0 ] || fail "a DIR whose name is not UTF-8: status $status: $(cat "$work/stderr")"
grep -qa '^B:\\\*\.\* *3 ' "$work/stdout" || fail "a DIR whose name is not UTF-8: $(cat -A "$work/stdout")"
(cd "$tree/Beta" && run --report)
[ "$status" = 0 ] || fail "--report in the tree: status $status: $(cat "$work/stderr")"
grep -qa '^X:\\ALPHA\\\*\.\* *2346678 ' "$work/stdout" || fail "the current directory's drive is not X: $(cat -A "$work/stdout")"

# JSON and CSV: the same rows and figures as fields; the name that is not UTF-8 keeps its bytes.
run --report --format json "$tree"
[ "$status" = 0 ] || fail "json: status $status"
cp "$work/stdout" "$work/dir.json"
run --report --format csv "$tree"
[ "$status" = 0 ] || fail "csv: status $status"
cp "$work/stdout" "$work/dir.csv"
python3 - "$report" "$work/dir.json" "$work/dir.csv" <<'PY' || fail "json/csv do not match the text report"
import csv, io, json, sys
text = open(sys.argv[1], "rb").read().decode("latin-1").split("\r\n")
rows = [l for l in text[2:] if l][:-2]  # the row lines, before the totals and drive lines
# Each run reads the free space anew, so the free-space row (the first) is left out.
sizes = [int(l[40:].split()[0]) for l in rows][1:]
j = json.load(open(sys.argv[2], encoding="utf-8"))
assert [r["size"] for r in j["rows"]][1:] == sizes, (j["rows"], sizes)
assert j["rows"][0]["name"] == "free space" and j["rows"][0]["size"] == j["free_space"]
assert j["totals"]["size"] == sum(r["size"] for r in j["rows"]) and j["totals"]["rows"] == len(rows)
bad = [r for r in j["rows"] if r.get("path") and r["path"].endswith("bad\ufffdname")]
assert len(bad) == 1 and bytes.fromhex(bad[0]["path_hex"]).endswith(b"bad\xffname"), bad
assert any(r["path"] and r["path"].endswith("new\nline") for r in j["rows"])
records = list(csv.reader(io.StringIO(open(sys.argv[3], encoding="utf-8", newline="").read())))
assert records[0][:3] == ["record", "name", "size"]
body = [r for r in records[1:] if r[0] == "row"]
assert [int(r[2]) for r in body][1:] == sizes
assert any(r[7].endswith('a,"b"') for r in body), body
assert any(r[7].endswith("new\nline") for r in body), body
assert [r for r in records if r[0] == "totals"][0][2] == str(sum(int(r[2]) for r in body))
assert [r for r in records if r[0] == "drive size"][0][2] == str(j["drive_size"])
PY

# Errors: the program's message, status 1, nothing written.
run --report "$work/none"
[ "$status" = 1 ] && grep -q "none: No such file or directory" "$work/stderr" || fail "missing DIR: $status $(cat "$work/stderr")"
run --report --drive q
[ "$status" = 1 ] && grep -q "no drive Q:" "$work/stderr" || fail "unknown drive: $status $(cat "$work/stderr")"
run --report "$tree" -o "$work/none/report.txt"
[ "$status" = 1 ] && grep -q "Unable to write $work/none/report.txt: " "$work/stderr" || fail "unwritable -o: $status $(cat "$work/stderr")"
mkfifo "$work/out/fifo"
run --report "$tree" -o "$work/out/fifo"
[ "$status" = 1 ] && grep -q "Unable to write $work/out/fifo: " "$work/stderr" || fail "-o FIFO: $status $(cat "$work/stderr")"
rm "$work/out/fifo" "$work/out/q.txt"
ln -s q2.txt "$work/out/link"
run --report "$tree" -o "$work/out/link"
[ "$status" = 0 ] && [ -L "$work/out/link" ] && [ -s "$work/out/q2.txt" ] || fail "-o through a link: $status"
rm "$work/out/link" "$work/out/q2.txt"
(cd "$work/out" && run --report "$tree" -o relative.txt)
[ "$status" = 0 ] && [ -s "$work/out/relative.txt" ] || fail "-o with a relative name: $status"
rm "$work/out/relative.txt"

# Nothing but the report was written: the settings, the lock folder and home are as they were.
[ "$(snapshot)" = "$before" ] || fail "files changed: $(diff <(echo "$before") <(snapshot))"
[ -z "$(ls -A "$work/out")" ] || fail "files left beside the report: $(ls -A "$work/out")"

# A report while the window's lock is held still runs.
run --report "$tree" -o "$work/out/locked.txt"
[ "$status" = 0 ] && [ -s "$work/out/locked.txt" ] || fail "--report with the lock held: $status"
exec 9>&-

# Ctrl+C during the walk: status 130 and no report.
python3 - "$work/big" <<'PY'
import os, sys
for i in range(40):
    for j in range(2000):
        os.makedirs(f"{sys.argv[1]}/d{i}/s{j}")
PY
python3 "$here/interrupt.py" "$bin" "$work/big" "$work/out/stopped.txt" || fail "Ctrl+C"
echo "e2e cmdline: passed"
