#!/usr/bin/env bash
# Compares Bexlor's scan with du, ncdu and gdu on the benchmark trees, side by side in one run:
# medians of RUNS (15) warm runs, peak memory, ratios to du, and the targets with what was
# measured; the totals are checked against du and between thread counts (bench/compare.py).
#   bench/compare.sh [--smoke] [BUILD_DIR]
# The trees are made once under $BENCH_TREES (bench/trees/). --smoke: small trees in a
# temporary directory, totals checked, no timing judged (what CI runs).
set -euo pipefail
cd "$(dirname "$0")/.."
smoke=()
if [ "${1:-}" = "--smoke" ]; then smoke=(--smoke); shift; fi
build="${1:-build}"
bench="$build/bench/bexlor-bench"
[ -x "$bench" ] || { echo "compare: build first ($bench missing)" >&2; exit 1; }

need=()
command -v python3 >/dev/null || need+=(python3)
if [ ${#smoke[@]} -eq 0 ]; then
  for p in ncdu gdu hyperfine; do command -v "$p" >/dev/null || need+=("$p"); done
  [ -x /usr/bin/time ] || need+=(time)
fi
if [ ${#need[@]} -gt 0 ]; then
  echo "compare: installing ${need[*]}"
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq && $SUDO apt-get install -y -qq "${need[@]}" >/dev/null
fi
if [ ${#smoke[@]} -eq 0 ]; then
  trees="${BENCH_TREES:-$PWD/bench/trees}"
else
  trees="$(mktemp -d)"
  trap 'rm -rf "$trees"' EXIT
fi
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
python3 bench/compare.py "${smoke[@]}" "$bench" "$trees"
