#!/usr/bin/env bash
# Compares Bexlor's scan with a bare parallel walk, du, ncdu and gdu on every shape of benchmark
# tree, side by side in one run: medians of RUNS (15) rounds, peak memory, ratios, and the
# targets with what was measured; the totals are checked against du and between thread counts
# (bench/compare.py says how).
#   bench/compare.sh [--smoke] [--cold] [BUILD_DIR]
# The trees are made once under $BENCH_TREES (bench/trees/). --cold: the caches are dropped
# before every run (as root). --smoke: small trees in a temporary directory, totals checked, no
# timing judged (what CI runs). Without DISPLAY, an Xvfb of its own (when there is one) holds
# the runs in a real window.
set -euo pipefail
cd "$(dirname "$0")/.."
opts=()
while [ $# -gt 0 ] && [ "${1#--}" != "$1" ]; do opts+=("$1"); shift; done
smoke=0
for o in "${opts[@]}"; do [ "$o" = "--smoke" ] && smoke=1; done
build="${1:-build}"
bench="$build/bench/bexlor-bench"
barewalk="$build/bench/bexlor-barewalk"
[ -x "$bench" ] && [ -x "$barewalk" ] || { echo "compare: build first ($bench missing)" >&2; exit 1; }

need=()
command -v python3 >/dev/null || need+=(python3)
if [ $smoke -eq 0 ]; then
  for p in ncdu gdu; do command -v "$p" >/dev/null || need+=("$p"); done
  [ -x /usr/bin/time ] || need+=(time)
fi
if [ ${#need[@]} -gt 0 ]; then
  echo "compare: installing ${need[*]}"
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq && $SUDO apt-get install -y -qq "${need[@]}" >/dev/null
fi
if [ $smoke -eq 0 ]; then
  trees="${BENCH_TREES:-$PWD/bench/trees}"
else
  trees="$(mktemp -d)"
fi
xvfb=""
cleanup() {
  [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
  [ $smoke -eq 0 ] || rm -rf "$trees"
}
trap cleanup EXIT
if [ $smoke -eq 0 ] && [ -z "${DISPLAY:-}" ] && command -v Xvfb >/dev/null; then
  fifo="$(mktemp -u)"
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$fifo" >/dev/null 2>&1 &
  xvfb=$!
  read -r display <"$fifo"
  rm -f "$fifo"
  export DISPLAY=":$display"
fi
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
python3 bench/compare.py "${opts[@]}" "$bench" "$barewalk" "$trees"
