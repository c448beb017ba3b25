#!/usr/bin/env bash
# End to end: the Disk Waste window's line "This drive" after the start-up scan of a tree of
# dense, sparse and hard-linked files shows the bytes the file system allocated to the files
# (du's figure less the directories' own blocks) less the files' sizes, each file once.
source "$(dirname "$0")/lib/session.bash" "$1"

mkdir -p "$work/tree/Dense/sub" "$work/tree/Sparse" "$work/tree/Links"
head -c 10000 /dev/urandom > "$work/tree/Dense/a"
printf x > "$work/tree/Dense/sub/b"
: > "$work/tree/Dense/empty"
truncate -s 5000000 "$work/tree/Sparse/hole"
dd if=/dev/urandom of="$work/tree/Sparse/tail" bs=4096 count=1 seek=256 status=none
head -c 20000 /dev/urandom > "$work/tree/Links/one"
ln "$work/tree/Links/one" "$work/tree/Links/two"
ln "$work/tree/Links/one" "$work/tree/Dense/three"
head -c 300 /dev/urandom > "$work/tree/root"
sync -f "$work/tree/root"  # delayed allocation: the blocks are given when the data is written

# du counts each file once, and the directories too.
alloc=$(du -s --block-size=1 "$work/tree" | cut -f1)
dirs=$(find "$work/tree" -type d -printf '%b\n' | awk '{ s += $1 * 512 } END { print s }')
sizes=$(find "$work/tree" -type f -printf '%i %s\n' | sort -u | awk '{ s += $2 } END { print s }')
want=$((alloc - dirs - sizes))
[ "$((alloc - dirs))" -gt 0 ] || { echo "e2e allocation: this file system gives no blocks"; exit 77; }
shown=$(printf '%d' "${want#-}" | sed ':a;s/\B[0-9]\{3\}\>/,&/;ta')
[ "$want" -lt 0 ] && shown="-$shown"

start_display
start_bexlor
focus_main
xdotool key --clearmodifiers alt+w
waste="$(wait_window '^Disk Waste$')" || fail "the Disk Waste window did not open"
take_focus "$waste" || fail "the Disk Waste window did not take the keyboard"
# The figure of the line, selected with the mouse and read from the X selection. Its place in
# dialog units (52 + 1, 152 + 6 of a window 197 x 206) scaled to the window's pixels.
eval "$(xdotool getwindowgeometry --shell "$waste")"
x0=$((53 * WIDTH / 197)) x1=$((125 * WIDTH / 197)) y=$((158 * HEIGHT / 206))
xdotool mousemove --window "$waste" "$x0" "$y" mousedown 1 \
  mousemove --window "$waste" "$x1" "$y" mouseup 1
# The selection is the program's once it has handled the mouse's release.
got=""
for _ in $(seq 300); do
  got="$(xclip -o -selection primary 2>/dev/null || true)"
  [ -n "$got" ] && break
  sleep 0.1
done
[ -n "${E2E_SHOT:-}" ] && import -window root "$E2E_SHOT"
[ "$got" = "$shown" ] || fail "This drive shows '$got', du gives $alloc - $dirs - $sizes = $shown"

xdotool key Escape
focus_main
stop_bexlor
echo "e2e allocation: passed ($shown)"
