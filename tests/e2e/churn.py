#!/usr/bin/env python3
"""A tree changed under the scan: directories renamed, swapped, removed and made again, and
replaced by a symbolic link to / while the report walks, on one thread and on several.

  churn.py BEXLOR WORKDIR [--scans N] [--threads 1,0,...]

Whatever the writers do, every report ends (complete, or given up where a directory moved, and
then said so),
counts nothing outside the tree (no link is followed: the files never exceed twice what the tree
ever held), names only rows inside it, and its totals are the sums of its rows. Exits 1 on a fault.
"""
import argparse
import json
import os
import random
import shutil
import subprocess
import sys
import threading
import time

TOPS, SUBS, FILES = 16, 8, 40


def make(root):
    for t in range(TOPS):
        for s in range(SUBS):
            d = os.path.join(root, "t%02d" % t, "s%d" % s, "deeper")
            os.makedirs(d)
            for f in range(FILES):
                with open(os.path.join(os.path.dirname(d), "f%d" % f), "wb") as out:
                    out.truncate(f)
            with open(os.path.join(d, "g"), "wb") as out:
                out.truncate(1)


def writer(root, seed, stop):
    rng = random.Random(seed)
    while not stop.is_set():
        t, s = rng.randrange(TOPS), rng.randrange(SUBS)
        top = os.path.join(root, "t%02d" % t)
        sub = os.path.join(top, "s%d" % s)
        kind = rng.randrange(7)
        try:
            if kind == 0:  # renamed and back
                os.rename(sub, sub + ".x")
                os.rename(sub + ".x", sub)
            elif kind == 1:  # two top-level directories swapped
                other = os.path.join(root, "t%02d" % rng.randrange(TOPS))
                if other == top:
                    continue
                os.rename(top, top + ".swap")
                os.rename(other, top)
                os.rename(top + ".swap", other)
            elif kind == 2:  # removed and made again, smaller
                shutil.rmtree(sub)
                os.makedirs(os.path.join(sub, "deeper"))
                with open(os.path.join(sub, "f0"), "wb"):
                    pass
            elif kind == 3:  # replaced by a link to the host's root for a moment
                os.rename(sub, sub + ".away")
                os.symlink("/", sub)
                os.unlink(sub)
                os.rename(sub + ".away", sub)
            elif kind == 4:  # moved under another parent and back: ".." leads elsewhere
                other = os.path.join(root, "t%02d" % rng.randrange(TOPS), "moved%d" % seed)
                os.rename(sub, other)
                time.sleep(0.003)  # long enough for the walk to step up from inside it
                os.rename(other, sub)
            elif kind == 5:  # a top-level directory replaced by another one of its name
                os.rename(top, top + ".old")
                os.mkdir(top)
                with open(os.path.join(top, "new"), "wb"):
                    pass
                time.sleep(0.001)
                os.unlink(os.path.join(top, "new"))
                os.rmdir(top)
                os.rename(top + ".old", top)
            else:  # a top-level directory replaced by a link to /
                os.rename(top, top + ".away")
                os.symlink("/", top)
                os.unlink(top)
                os.rename(top + ".away", top)
        except OSError:
            pass


def main():
    global TOPS, SUBS, FILES
    parser = argparse.ArgumentParser()
    parser.add_argument("bexlor")
    parser.add_argument("work")
    parser.add_argument("--scans", type=int, default=20)
    parser.add_argument("--threads", default="1,0,3")
    parser.add_argument("--shape", default="%d,%d,%d" % (TOPS, SUBS, FILES),
                        help="directories below the start, subdirectories in each, files in each")
    args = parser.parse_args()
    threads = [int(t) for t in args.threads.split(",")]
    root = os.path.join(args.work, "churn")
    TOPS, SUBS, FILES = (int(n) for n in args.shape.split(","))
    make(root)
    # A listing read while a directory is renamed may name it twice, in any walk; a link to /
    # followed would add the host's whole tree, far more than twice this one.
    most_files = 2 * TOPS * SUBS * (FILES + 1)
    stop = threading.Event()
    writers = [threading.Thread(target=writer, args=(root, i, stop)) for i in range(4)]
    for w in writers:
        w.start()
    faults, stopped = [], 0
    try:
        for i in range(args.scans):
            n = threads[i % len(threads)]
            cmd = [args.bexlor, "--report", "--format", "json"] + (
                ["--threads", str(n)] if n else []) + [root]
            out = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 timeout=120)
            err = out.stderr.decode("utf-8", "replace").strip()
            if out.returncode != 0:
                # A walk given up where ".." no longer led back: said, and its report written.
                if out.returncode == 3 and "a directory moved during the scan" in err:
                    stopped += 1
                else:
                    faults.append("threads %d: status %d: %s" % (n, out.returncode, err[-2000:]))
                    continue
            doc = json.loads(out.stdout)
            rows = doc["rows"][1:]
            files = sum(r["files"] for r in rows)
            size = doc["free_space"] + sum(r["size"] for r in rows)
            if files > most_files:
                faults.append("threads %d: %d files, more than twice what the tree ever held" %
                              (n, files))
            if doc["totals"]["files"] != files or doc["totals"]["size"] != size:
                faults.append("threads %d: totals %r are not the rows' sums" % (n, doc["totals"]))
            for r in rows:
                path = bytes.fromhex(r["path_hex"]) if "path_hex" in r else r["path"].encode()
                if path != os.fsencode(root) and not path.startswith(os.fsencode(root) + b"/"):
                    faults.append("threads %d: row outside the tree: %r" % (n, path))
    finally:
        stop.set()
        for w in writers:
            w.join()
    print("churn: %d scans, %d given up where a directory moved, %d faults" %
          (args.scans, stopped, len(faults)))
    for f in faults[:20]:
        print("    " + f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
