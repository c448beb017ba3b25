#!/usr/bin/env bash
# Install and package, from a built tree (its path in $1): the desktop entry and the metainfo pass
# their validators without a word, the icons have their sizes, and the Debian package of
# `cpack -G DEB` holds what it must, depends on the runtime packages, and runs from a scratch
# root where it was unpacked: --version, and --report with its data found beside it, without a
# path of the build machine in the program.
set -euo pipefail
build="$(cd "$1" && pwd)"
source_dir="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d /tmp/bexlor-package-XXXXXX)"
trap 'rm -rf "$work"' EXIT
fail() { echo "package: $*" >&2; exit 1; }
# shellcheck source=../support/display.bash
source "$(dirname "$0")/../support/display.bash"
id=org.bexlor.Bexlor

out="$(desktop-file-validate "$build/share/applications/$id.desktop" 2>&1)" || fail "desktop-file-validate: $out"
[ -z "$out" ] || fail "desktop-file-validate says: $out"
out="$(appstreamcli validate --no-net --strict "$build/share/metainfo/$id.metainfo.xml" 2>&1)" ||
  fail "appstreamcli validate: $out"
if grep -q '^[EWI]:' <<<"$out"; then fail "appstreamcli validate says: $out"; fi

for size in 16 32 48 64 128 256; do
  png="$build/share/icons/hicolor/${size}x${size}/apps/$id.png"
  [ -f "$png" ] || fail "no $png"
  dims="$(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print(*struct.unpack(">II", d[16:24]))' "$png")"
  [ "$dims" = "$size $size" ] || fail "$png is $dims"
done

(cd "$build" && cpack -G DEB -B "$work/cpack" >"$work/cpack.log" 2>&1) || fail "cpack: $(cat "$work/cpack.log")"
deb="$(find "$work/cpack" -maxdepth 1 -name "*.deb" | head -n 1)"
[ -n "$deb" ] || fail "cpack made no .deb: $(cat "$work/cpack.log")"
depends="$(dpkg-deb -f "$deb" Depends)"
for package in libqt6widgets6 libqt6gui6 libqt6core6 libstdc++6 libc6 fonts-liberation; do
  grep -q "\b$package\b" <<<"$depends" || fail "Depends lacks $package: $depends"
done
contents="$(dpkg-deb -c "$deb" | awk '{print $6}')"
for path in ./usr/bin/bexlor ./usr/share/applications/$id.desktop ./usr/share/metainfo/$id.metainfo.xml \
  ./usr/share/icons/hicolor/scalable/apps/$id.svg ./usr/share/icons/hicolor/48x48/apps/$id.png \
  ./usr/share/man/man1/bexlor.1 ./usr/share/bexlor/help/index.html; do
  grep -qx -- "$path" <<<"$contents" || fail "the package lacks $path"
done

root="$work/root"
dpkg -x "$deb" "$root"
program="$root/usr/bin/bexlor"
# The sanitizers keep the source paths of globals and lambdas in records of their own, which the
# prefix maps do not reach; a sanitized build is for tests alone and is never shipped.
if [ -z "${BEXLOR_SANITIZED:-}" ] && grep -qaF -e "$source_dir" -e "$build" "$program"; then
  fail "the program holds a path of the build machine"
fi
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run" XDG_DATA_DIRS="$work/none" XDG_DATA_HOME="$work/none"
mkdir -p "$work/run" && chmod 700 "$work/run"
[ "$("$program" --version | head -n 1)" = "Bexlor 2.01" ] || fail "--version from the package"
mkdir -p "$work/tree/Alpha"
truncate -s 1234 "$work/tree/Alpha/a"
"$program" --report "$work/tree" -o "$work/report.txt" || fail "--report from the package: status $?"
grep -qa '^B:\\ALPHA\\\*\.\* *1234 ' "$work/report.txt" || fail "the report: $(cat -A "$work/report.txt")"
# The help pages and the icon are found beside the program, even with no XDG data folder.
# The window of the unpacked program, under Xvfb: it shows the icon of its share/ folder, and
# Help > Contents opens the pages there.
xvfb_pid=""
app_pid=""
# Ending the display ends the program (and its tracer) too.
trap '[ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null; { [ -z "$app_pid" ] || wait "$app_pid" 2>/dev/null || true; }; rm -rf "$work"' EXIT
start_display
# The program, traced, until its window shows. One that ends before (twice in some dozens of
# suite runs it found no display that xdpyinfo had just opened; never reproduced alone) is said
# with its words and started again, up to three times.
win=""
for attempt in 1 2 3; do
  (cd "$work/tree" && exec strace -f -qq -e trace=openat -o "$work/trace" "$program" 2>"$work/stderr") &
  app_pid=$!
  for _ in $(seq 300); do
    win="$(xdotool search --onlyvisible --name '^Bexlor$' 2>/dev/null | head -n 1 || true)"
    [ -n "$win" ] || ! kill -0 "$app_pid" 2>/dev/null && break
    sleep 0.1
  done
  [ -n "$win" ] && break
  kill -0 "$app_pid" 2>/dev/null && fail "the window of the unpacked program did not appear"
  wait "$app_pid" || true
  app_pid=""
  xdpyinfo >/dev/null 2>&1 && answers="answers" || answers="does not answer"
  echo "package: the program ended before its window (attempt $attempt; the display $answers): $(cat "$work/stderr")" >&2
done
[ -n "$win" ] || fail "the unpacked program ended before its window three times"
take_focus "$win" || fail "the window of the unpacked program did not take the keyboard"
# The display is this test's alone: a window more on it is the Help menu.
shown_on_display() { xdotool search --onlyvisible --name '' 2>/dev/null | wc -l || true; }
shown="$(shown_on_display)"
xdotool key --clearmodifiers alt+h
for _ in $(seq 300); do [ "$(shown_on_display)" -gt "$shown" ] && break; sleep 0.1; done
xdotool key c
wait_window '^Bexlor Help$' >/dev/null || fail "Help > Contents opened no help window"
share="$root/usr/share"
for file in bexlor/help/index.html icons/hicolor/256x256/apps/$id.png; do
  grep -E "\"($root/usr/bin/\.\.|$root/usr)/share/$file\".* = [0-9]+$" "$work/trace" >/dev/null ||
    fail "$file not opened from $share: $(grep -F "$file" "$work/trace" || true)"
done
echo "package: passed"
