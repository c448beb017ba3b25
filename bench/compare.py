#!/usr/bin/env python3
"""Bexlor's scan side by side with du, ncdu and gdu on the benchmark trees, in one run.

  compare.py [--smoke] BENCH TREES

BENCH is the bexlor-bench binary, TREES the directory that holds (or receives) the trees. Prints
the medians of RUNS warm runs (hyperfine for the peers and for Bexlor's whole process; Bexlor's
own scan time, from the Scan command to its return, from the bench's JSON line, in rounds with
du, which the targets' ratios are taken against), peak memory, ratios to du, and each target
with what was measured. The totals are always checked: Bexlor's
bytes equal du --apparent-size -sxb less the directories' own sizes, its files every
non-directory entry, and one thread gives what all give; a difference fails the run.
--smoke: small trees, one run each, no timing judged (what CI runs).
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
RUNS = int(os.environ.get("RUNS", "15"))


def sh(args, **kw):
    out = subprocess.run(args, check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, **kw)
    return out.stdout.decode("utf-8", "replace")


def bench(binary, tree, *extra):
    """One run of the bench: its JSON line as a dict."""
    out = sh([binary, *extra, tree])
    return json.loads(out.strip().splitlines()[-1])


def du_files_total(tree):
    """What du says the files take: du --apparent-size -sxb less the directories' own sizes."""
    total = int(sh(["du", "-sxb", "--apparent-size", tree]).split()[0])
    dirs = sum(int(x) for x in sh(["find", tree, "-xdev", "-type", "d", "-printf", "%s\n"]).split())
    return total - dirs


def file_count(tree):
    """Every entry that is not a directory: each link of a file counts as a file (its bytes
    count once)."""
    return int(sh(["find", tree, "-xdev", "!", "-type", "d", "-printf", "."]).count("."))


def check_totals(binary, tree, name):
    one = bench(binary, tree, "--threads", "1")
    every = bench(binary, tree)
    print(f"{name}: --threads 1  {json.dumps(one)}")
    print(f"{name}: all threads {json.dumps(every)}")
    want_bytes = du_files_total(tree)
    want_files = file_count(tree)
    problems = []
    for key in ("files", "dirs", "bytes", "rows"):
        if one[key] != every[key]:
            problems.append(f"{key} differ between one thread ({one[key]}) and all ({every[key]})")
    if one["bytes"] != want_bytes:
        problems.append(f"bytes {one['bytes']} but du less the directories says {want_bytes}")
    if one["files"] != want_files:
        problems.append(f"files {one['files']} but the tree holds {want_files}")
    print(f"{name}: du --apparent-size less the directories' own sizes {want_bytes}, "
          f"non-directory entries {want_files}: " + ("same" if not problems else "DIFFERENT"))
    return one, every, problems


def hyperfine(commands):
    """Median wall seconds of each command, all in one hyperfine run."""
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        subprocess.run(["hyperfine", "-N", "-w", "2", "-r", str(RUNS), "--export-json", out.name,
                        *commands], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        results = json.load(open(out.name))["results"]
    return [r["median"] for r in results]


def peak_kb(command):
    out = subprocess.run(["/usr/bin/time", "-f", "%M", *command], stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE)
    return int(out.stderr.decode("utf-8", "replace").strip().splitlines()[-1])


def timed(command):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def interleaved(binary, tree, du):
    """RUNS rounds of du, Bexlor on its default threads and on one thread, one after the other:
    a machine that gets busier or quieter during the run moves all three alike, so the ratios
    hold."""
    t_du, every, one = [], [], []
    for _ in range(RUNS):
        t_du.append(timed(du))
        every.append(bench(binary, tree))
        one.append(bench(binary, tree, "--threads", "1"))
    med = statistics.median
    return (med(t_du), med(r["seconds"] for r in every), max(r["max_rss_kb"] for r in every),
            med(r["seconds"] for r in one), max(r["max_rss_kb"] for r in one))


def stop(binary, tree, after_ms):
    """A run stopped `after_ms` into the walk (sooner, should the walk end before)."""
    while True:
        run = bench(binary, tree, "--stop-after", str(after_ms))
        if "stop_ms" in run or after_ms == 0:
            return run
        after_ms //= 2


def verdict(ok):
    return "met" if ok else "MISSED"


def compare(binary, tree, name):
    du = ["du", "-sx", "--apparent-size", tree]
    ncdu = ["ncdu", "-x", "-o", "/dev/null", tree]
    gdu = ["gdu", "-n", "-x", "-p", tree]
    every = [binary, tree]
    one = [binary, "--threads", "1", tree]
    t_du, t_ncdu, t_gdu, p_every, p_one = hyperfine([" ".join(map(sh_quote, c)) for c in
                                                     (du, ncdu, gdu, every, one)])
    # The targets' ratios come from the rounds of du and Bexlor's scan run side by side.
    r_du, s_every, m_every, s_one, m_one = interleaved(binary, tree, du)
    rows = [
        ("bexlor, default threads: scan", s_every, m_every, r_du),
        ("bexlor --threads 1: scan", s_one, m_one, r_du),
        ("du -sx --apparent-size, beside the scans", r_du, None, r_du),
        ("bexlor, default threads: process", p_every, None, t_du),
        ("bexlor --threads 1: process", p_one, None, t_du),
        ("du -sx --apparent-size", t_du, peak_kb(du), t_du),
        ("ncdu -x -o /dev/null", t_ncdu, peak_kb(ncdu), t_du),
        ("gdu -n -x -p", t_gdu, peak_kb(gdu), t_du),
    ]
    print(f"\n| {name} ({RUNS} runs, medians) | wall | peak memory | / du |")
    print("|---|---|---|---|")
    for label, t, m, base in rows:
        mem = f"{m / 1024:.1f} MB" if m is not None else "-"
        print(f"| {label} | {t:.3f} s | {mem} | {t / base:.2f} |")
    return {"du": r_du, "gdu": t_gdu, "every": s_every, "one": s_one, "mem": m_every}


def sh_quote(s):
    return "'" + s.replace("'", "'\\''") + "'" if any(c in s for c in " '\"$\\") else s


def make_trees(trees, smoke):
    gen = [sys.executable, os.path.join(HERE, "gentree.py")]
    want = ({"wide": ["wide", "3000", "200"], "deep": ["deep", "200"]} if smoke else
            {"wide": ["wide"], "deep": ["deep"], "wide30k": ["wide", "30000", "2000"]})
    for name, args in want.items():
        path = os.path.join(trees, name)
        if not os.path.isdir(path):
            print(f"compare: making the {name} tree in {path}")
            subprocess.run([*gen, args[0], path, *args[1:]], check=True)
    return {name: os.path.join(trees, name) for name in want}


def main(argv):
    smoke = "--smoke" in argv
    args = [a for a in argv if a != "--smoke"]
    if len(args) != 2:
        sys.stderr.write(__doc__)
        return 2
    binary, trees = args
    paths = make_trees(trees, smoke)
    problems = []
    for name in ("wide", "deep"):
        problems += [f"{name}: {p}" for p in check_totals(binary, paths[name], name)[2]]
    stopped = stop(binary, paths["wide"], 0 if smoke else 50)
    print(f"stop: {json.dumps(stopped)}")
    if smoke:
        for p in problems:
            print(f"compare: {p}")
        print("compare: smoke run done" if not problems else "compare: FAILED")
        return 1 if problems else 0

    cores = os.cpu_count() or 1
    wide = compare(binary, paths["wide"], "wide tree")
    deep = compare(binary, paths["deep"], "deep tree")
    small = max(bench(binary, paths["wide30k"])["max_rss_kb"] for _ in range(3))
    large = max(bench(binary, paths["wide"])["max_rss_kb"] for _ in range(3))
    stops = sorted(stop(binary, paths["wide"], 50)["stop_ms"] for _ in range(5))
    factor = max(0.15, 1.2 / cores)
    growth = (large - small) / small
    print(f"\nTargets ({cores} cores):")
    print(f"- wide, default threads: {wide['every'] / wide['du']:.2f} x du (at most {factor:.2f}): "
          f"{verdict(wide['every'] <= factor * wide['du'])}")
    print(f"- wide, default threads faster than gdu: {wide['every']:.3f} s vs {wide['gdu']:.3f} s: "
          f"{verdict(wide['every'] < wide['gdu'])}")
    print(f"- wide, --threads 1: {wide['one'] / wide['du']:.2f} x du (at most 0.95): "
          f"{verdict(wide['one'] <= 0.95 * wide['du'])}")
    print(f"- deep, default threads: {deep['every'] / deep['one']:.2f} x --threads 1 (at most 1.2), "
          f"every file counted: {verdict(deep['every'] <= 1.2 * deep['one'] and not problems)}")
    print(f"- peak memory, wide: {large / 1024:.1f} MB (at most 40 MB): {verdict(large <= 40 * 1024)}")
    print(f"- memory from 30,000 to 300,000 files: {small / 1024:.1f} MB -> {large / 1024:.1f} MB, "
          f"{100 * growth:+.1f} % (less than 10 %): {verdict(growth < 0.10)}")
    print(f"- stop on the wide tree: {stops[len(stops) // 2]:.1f} ms median of 5, at most "
          f"{stops[-1]:.1f} ms (under 100 ms): {verdict(stops[-1] < 100)}")
    print(f"- totals equal du's and the single-thread run's: {verdict(not problems)}")
    for p in problems:
        print(f"compare: {p}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
