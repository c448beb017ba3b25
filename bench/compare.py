#!/usr/bin/env python3
"""Bexlor's scan side by side with a bare parallel walk, du, ncdu and gdu, per shape of tree, in
one run.

  compare.py [--smoke] [--cold] BENCH BAREWALK TREES

BENCH is the bexlor-bench binary, BAREWALK the bare walk (bexlor-barewalk), TREES the directory
that holds (or receives) the trees: wide (even), skewed (a few directories hold most files),
flat (1,000,000 files in one directory), tiny (200,000 directories of 0 to 3 files), deep, and
rows (100,000 directories directly below the start: a table of 100,000 rows).

For each shape it prints one table: medians of RUNS rounds in which every command runs once, one
after the other (a machine that gets busier or quieter during the run moves them all alike, so
the ratios hold): the bare walk's and Bexlor's own scan times from their JSON lines, the peers'
whole processes; Bexlor on its default threads, on one thread, and in a real window (with
--window, when DISPLAY names a display); peak memory; and the ratios to the bare walk, du and
gdu. Then the targets, each with what was measured.

The totals are always checked: Bexlor's bytes equal du --apparent-size -sxb less the directories'
own sizes, its files every non-directory entry, and one thread gives what all give; a
difference fails the run.

--cold: the caches are dropped (sync; echo 3 > /proc/sys/vm/drop_caches, as root) before every
single run, and the same tables are printed for cold scans.
--smoke: small trees, one run each, totals checked, no timing judged (what CI runs).
"""
import json
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
RUNS = int(os.environ.get("RUNS", "15"))
MB = 1024 * 1024


def sh(args, **kw):
    out = subprocess.run(args, check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, **kw)
    return out.stdout.decode("utf-8", "replace")


def json_run(command):
    """One run of a command that prints a JSON line: that line as a dict."""
    return json.loads(sh(command).strip().splitlines()[-1])


def du_files_total(tree):
    """What du says the files take: du --apparent-size -sxb less the directories' own sizes."""
    total = int(sh(["du", "-sxb", "--apparent-size", tree]).split()[0])
    dirs = sum(int(x) for x in sh(["find", tree, "-xdev", "-type", "d", "-printf", "%s\n"]).split())
    return total - dirs


def file_count(tree):
    """Every entry that is not a directory: each link of a file counts as a file (its bytes
    count once)."""
    return int(sh(["find", tree, "-xdev", "!", "-type", "d", "-printf", "."]).count("."))


def widest(tree):
    """The number of entries of the tree's widest directory."""
    most = 0
    for _, dirs, files in os.walk(tree):
        most = max(most, len(dirs) + len(files))
    return most


def gdu_share(tree):
    """The part of du's apparent total that gdu counts: gdu gives up, without saying so, below
    the longest path the host takes (PATH_MAX), so its times on a deeper tree are of a walk of
    part of it."""
    try:
        got = int(sh(["gdu", "-n", "-x", "-p", "-s", "-a", "--no-prefix", tree]).split()[0])
        want = int(sh(["du", "-sxb", "--apparent-size", tree]).split()[0])
    except (subprocess.CalledProcessError, ValueError, IndexError):
        return None
    return got / want if want else None


def check_totals(bench, tree, name):
    one = json_run([bench, "--threads", "1", tree])
    every = json_run([bench, tree])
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
    return one, problems


def drop_caches():
    subprocess.run(["sync"], check=True)
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")


def timed(command, cold):
    """Wall seconds of a whole process."""
    if cold:
        drop_caches()
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def scanned(command, cold):
    """A bench's own JSON line (its scan time, not its process start)."""
    if cold:
        drop_caches()
    return json_run(command)


def peak_kb(command):
    out = subprocess.run(["/usr/bin/time", "-f", "%M", *command], stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE)
    return int(out.stderr.decode("utf-8", "replace").strip().splitlines()[-1])


def stop(bench, tree, after_ms):
    """A run stopped `after_ms` into the walk (sooner, should the walk end before)."""
    while True:
        run = json_run([bench, "--stop-after", str(after_ms), tree])
        if "stop_ms" in run or after_ms == 0:
            return run
        after_ms //= 2


def verdict(ok):
    return "met" if ok else "MISSED"


def compare(bench, barewalk, tree, name, cold, window):
    """One table for one shape; returns the medians the targets are judged on."""
    du = ["du", "-sx", "--apparent-size", tree]
    ncdu = ["ncdu", "-x", "-o", "/dev/null", tree]
    gdu = ["gdu", "-n", "-x", "-p", tree]
    runs = {k: [] for k in ("bare", "every", "one", "window", "du", "ncdu", "gdu")}
    if not cold:
        # The other trees may have pushed this one out of the caches: one look at it first.
        timed(du, False)
        timed(du, False)
    for _ in range(RUNS):
        runs["bare"].append(scanned([barewalk, tree], cold))
        runs["du"].append(timed(du, cold))
        runs["every"].append(scanned([bench, tree], cold))
        runs["one"].append(scanned([bench, "--threads", "1", tree], cold))
        if window:
            runs["window"].append(scanned([bench, "--window", tree], cold))
        runs["ncdu"].append(timed(ncdu, cold))
        runs["gdu"].append(timed(gdu, cold))
    med = statistics.median
    t = {k: med(r["seconds"] for r in v) for k, v in runs.items() if v and isinstance(v[0], dict)}
    t.update({k: med(v) for k, v in runs.items() if v and not isinstance(v[0], dict)})
    mem = {k: max(r["max_rss_kb"] for r in runs[k]) for k in ("bare", "every", "one", "window")
           if runs[k]}
    for k, command in (("du", du), ("ncdu", ncdu), ("gdu", gdu)):
        mem[k] = peak_kb(command)
    rows = runs["every"][0]["rows"]
    labels = [("bare parallel walk (getdents64 + fstatat)", "bare"),
              ("bexlor, default threads", "every"),
              ("bexlor --threads 1", "one")]
    if window:
        labels.append(("bexlor --window, default threads", "window"))
    labels += [("du -sx --apparent-size", "du"), ("ncdu -x -o /dev/null", "ncdu"),
               ("gdu -n -x -p", "gdu")]
    state = "cold" if cold else "warm"
    print(f"\n| {name}, {state} ({RUNS} rounds, medians) | time | peak memory | / bare walk "
          f"| / du | / gdu |")
    print("|---|---|---|---|---|---|")
    for label, key in labels:
        print(f"| {label} | {t[key]:.3f} s | {mem[key] / 1024:.1f} MB | {t[key] / t['bare']:.2f} "
              f"| {t[key] / t['du']:.2f} | {t[key] / t['gdu']:.2f} |")
    if window:
        w = runs["window"]
        print(f"\nin the window: {med(r['paint_ms'] for r in w):.1f} ms painting "
              f"({med(r['paint_cpu_ms'] for r in w):.1f} ms of processor time) in "
              f"{med(r['frames'] for r in w):.0f} frames, the end shown "
              f"{med(r['shown_ms'] for r in w):.1f} ms after the walk returned (medians)")
    share = gdu_share(tree)
    if share is not None and abs(share - 1) > 0.01:
        print(f"\ncompare: gdu counted {100 * share:.1f} % of the bytes du counts in {name}: "
              f"its times are of a walk of part of the tree")
    widest_entries = widest(tree)
    limit_kb = (40 * MB + 400 * rows + 64 * widest_entries) / 1024
    return {"t": t, "mem": mem["every"], "limit_kb": limit_kb, "rows": rows,
            "widest": widest_entries}


# Full size, and small for the smoke run: (shape, arguments of gentree.py).
TREES = {
    "wide": (["wide"], ["wide", "3000", "200"]),
    "skewed": (["skewed"], ["skewed", "3000", "200"]),
    "flat": (["flat"], ["flat", "5000"]),
    "tiny": (["tiny"], ["tiny", "2000"]),
    "deep": (["deep"], ["deep", "200"]),
    "rows": (["rows"], ["rows", "2000"]),
    # For the growth of memory with the tree: ten times the skewed tree.
    "skewed3m": (["skewed", "3000000", "200000"], None),
}


def make_trees(trees, smoke):
    gen = [sys.executable, os.path.join(HERE, "gentree.py")]
    paths = {}
    for name, (full, small) in TREES.items():
        args = small if smoke else full
        if args is None:
            continue
        path = os.path.join(trees, name)
        if not os.path.isdir(path):
            print(f"compare: making the {name} tree in {path}")
            subprocess.run([*gen, args[0], path, *args[1:]], check=True)
        paths[name] = path
    return paths


def main(argv):
    smoke = "--smoke" in argv
    cold = "--cold" in argv
    args = [a for a in argv if a not in ("--smoke", "--cold")]
    if len(args) != 3:
        sys.stderr.write(__doc__)
        return 2
    bench, barewalk, trees = args
    paths = make_trees(trees, smoke)
    shapes = ["wide", "skewed", "flat", "tiny", "deep", "rows"]
    problems = []
    for name in shapes:
        problems += [f"{name}: {p}" for p in check_totals(bench, paths[name], name)[1]]
    stopped = stop(bench, paths["skewed"], 0 if smoke else 50)
    print(f"stop: {json.dumps(stopped)}")
    if smoke:
        for p in problems:
            print(f"compare: {p}")
        print("compare: smoke run done" if not problems else "compare: FAILED")
        return 1 if problems else 0

    window = bool(os.environ.get("DISPLAY"))
    if not window:
        print("compare: no DISPLAY, so no run in a window")
    cores = os.cpu_count() or 1
    results = {name: compare(bench, barewalk, paths[name], name, cold, window)
               for name in shapes}
    growth = None
    if not cold:
        # Warm like the tables' runs: the shapes timed since may have pushed these trees out of
        # the caches, and a scan that reads the disk runs more threads.
        for tree in (paths["skewed"], paths["skewed3m"]):
            timed(["du", "-sx", "--apparent-size", tree], False)
            timed(["du", "-sx", "--apparent-size", tree], False)
        small = max(json_run([bench, paths["skewed"]])["max_rss_kb"] for _ in range(3))
        large = max(json_run([bench, paths["skewed3m"]])["max_rss_kb"] for _ in range(3))
        growth = (small, large, (large - small) / small)
    stops = []
    for name in ("skewed", "flat", "tiny"):
        for after in (50, 150):
            run = stop(bench, paths[name], after)
            if "stop_ms" in run:
                stops.append((run["stop_ms"], name, after))

    print(f"\nTargets ({cores} cores, {'cold' if cold else 'warm'}):")
    for name in shapes:
        r = results[name]["t"]
        print(f"- {name}: default {r['every'] / r['bare']:.2f} x the bare walk (at most "
              f"{1.3:.2f}): {verdict(r['every'] <= 1.3 * r['bare'])}; "
              f"{r['every'] / r['gdu']:.2f} x gdu (at most {0.8 if cold else 0.5:.2f}): "
              f"{verdict(r['every'] <= (0.8 if cold else 0.5) * r['gdu'])}")
        if cold:
            continue
        if name in ("wide", "skewed"):
            print(f"- {name}: default {r['every'] / r['du']:.2f} x du (at most 0.15): "
                  f"{verdict(r['every'] <= 0.15 * r['du'])}")
        print(f"- {name}: --threads 1 {r['one'] / r['du']:.2f} x du (at most 1.05): "
              f"{verdict(r['one'] <= 1.05 * r['du'])}")
        if name == "deep":
            print(f"- deep: default {r['every'] / r['one']:.2f} x --threads 1 (at most 1.2): "
                  f"{verdict(r['every'] <= 1.2 * r['one'])}")
        if "window" in r:
            print(f"- {name}: in the window {r['window'] / r['every']:.2f} x offscreen (at most "
                  f"1.2): {verdict(r['window'] <= 1.2 * r['every'])}")
        res = results[name]
        print(f"- {name}: peak memory {res['mem'] / 1024:.1f} MB (at most "
              f"{res['limit_kb'] / 1024:.1f} MB: 40 MB + 400 B x {res['rows']} rows + 64 B x "
              f"{res['widest']} entries of the widest directory): "
              f"{verdict(res['mem'] <= res['limit_kb'])}")
    if growth:
        small, large, g = growth
        print(f"- memory from 300,000 to 3,000,000 files (skewed): {small / 1024:.1f} MB -> "
              f"{large / 1024:.1f} MB, {100 * g:+.1f} % (less than 10 %): {verdict(g < 0.10)}")
    if stops:
        worst = max(stops)
        print(f"- stop, click to box: {statistics.median(s[0] for s in stops):.1f} ms median of "
              f"{len(stops)}, at most {worst[0]:.1f} ms ({worst[1]}, {worst[2]} ms in) "
              f"(under 100 ms): {verdict(worst[0] < 100)}")
    print(f"- totals equal du's and the single-thread run's: {verdict(not problems)}")
    for p in problems:
        print(f"compare: {p}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
