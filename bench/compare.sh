#!/usr/bin/env bash
# Compares Bexlor's scan with du, ncdu and gdu on the benchmark trees, side by side in one run:
# median wall time over RUNS runs (hyperfine, warm cache), peak memory, totals, and ratios.
#   bench/compare.sh [--smoke] [BUILD_DIR]
# --smoke: small trees, 3 runs, no timing judged (CI keeps the benchmark building and working).
set -euo pipefail
cd "$(dirname "$0")/.."
smoke=0
if [ "${1:-}" = "--smoke" ]; then smoke=1; shift; fi
build="${1:-build}"
bench="$build/bench/bexlor-bench"
[ -x "$bench" ] || { echo "compare: build first ($bench missing)" >&2; exit 1; }

if [ $smoke -eq 0 ]; then
  need=()
  for p in ncdu gdu hyperfine time; do command -v "$p" >/dev/null || dpkg -s "$p" >/dev/null 2>&1 || need+=("$p"); done
  if [ ${#need[@]} -gt 0 ]; then
    echo "compare: installing ${need[*]}"
    SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
    $SUDO apt-get update -qq && $SUDO apt-get install -y -qq "${need[@]}" >/dev/null
  fi
fi

trees="${BENCH_TREES:-$PWD/bench/trees}"
if [ $smoke -eq 1 ]; then
  trees="$(mktemp -d)"; trap 'rm -rf "$trees"' EXIT
  python3 bench/gentree.py wide "$trees/wide" 3000 200
  python3 bench/gentree.py deep "$trees/deep" 200
  runs=3
else
  [ -d "$trees/wide" ] || python3 bench/gentree.py wide "$trees/wide"
  [ -d "$trees/deep" ] || python3 bench/gentree.py deep "$trees/deep"
  [ -d "$trees/wide30k" ] || python3 bench/gentree.py wide "$trees/wide30k" 30000 2000
  runs="${RUNS:-15}"
fi

median_of() {  # command... -> median wall seconds
  local out; out="$(mktemp)"
  hyperfine -N -w 2 -r "$runs" --export-json "$out" "$*" >/dev/null 2>&1 ||
    hyperfine -w 2 -r "$runs" --export-json "$out" "$*" >/dev/null
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["median"])' "$out"
  rm -f "$out"
}
peak_kb() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }
json_field() { python3 -c 'import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$1" "$2"; }

for tree in wide deep; do
  dir="$trees/$tree"
  one="$("$bench" --threads 1 "$dir")"
  all="$("$bench" "$dir")"
  echo "$tree: threads=1 $one"
  echo "$tree: threads=all $all"
  [ "$(json_field "$one" bytes)" = "$(json_field "$all" bytes)" ] || { echo "compare: totals differ between thread counts" >&2; exit 1; }
  [ "$(json_field "$one" files)" = "$(json_field "$all" files)" ] || { echo "compare: file counts differ" >&2; exit 1; }
  du_total=$(( $(du -sxb --apparent-size "$dir" | cut -f1) - $(find "$dir" -xdev -type d -printf '%s\n' | awk '{s+=$1} END {print s+0}') ))
  echo "$tree: du --apparent-size less the directories' own sizes: $du_total; bexlor: $(json_field "$one" bytes)"
  [ $smoke -eq 1 ] && continue

  t_one=$(median_of "$bench" --threads 1 "$dir")
  t_all=$(median_of "$bench" "$dir")
  t_du=$(median_of du -sx --apparent-size "$dir")
  t_ncdu=$(median_of ncdu -x -o /dev/null "$dir")
  t_gdu=$(median_of gdu -n -x -p "$dir")
  m_all=$(peak_kb "$bench" "$dir"); m_du=$(peak_kb du -sx --apparent-size "$dir")
  m_ncdu=$(peak_kb ncdu -x -o /dev/null "$dir"); m_gdu=$(peak_kb gdu -n -x -p "$dir")
  python3 - "$tree" "$t_one" "$t_all" "$t_du" "$t_ncdu" "$t_gdu" "$m_all" "$m_du" "$m_ncdu" "$m_gdu" <<'PY'
import sys
tree, t1, ta, tdu, tn, tg = sys.argv[1], *map(float, sys.argv[2:7])
ma, mdu, mn, mg = map(int, sys.argv[7:11])
print(f"| {tree} | wall (median) | peak memory | vs du |")
print("|---|---|---|---|")
for name, t, m in (("bexlor (all cores)", ta, ma), ("bexlor --threads 1", t1, None), ("du -sx --apparent-size", tdu, mdu),
                   ("ncdu -x -o /dev/null", tn, mn), ("gdu -n -x -p", tg, mg)):
    mem = f"{m/1024:.1f} MB" if m is not None else "-"
    print(f"| {name} | {t:.3f} s | {mem} | {t/tdu:.2f} |")
PY
done

if [ $smoke -eq 0 ]; then
  small="$("$bench" "$trees/wide30k")"; large="$("$bench" "$trees/wide")"
  echo "memory: 30,000 files $(json_field "$small" max_rss_kb) kB, 300,000 files $(json_field "$large" max_rss_kb) kB"
  echo "stop: $("$bench" --stop-after 100 "$trees/wide")"
fi
echo "compare: done"
