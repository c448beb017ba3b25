#!/usr/bin/env python3
"""What a scan of a directory must give, counted here without Bexlor, and a check of a report.

  walkmodel.py BEXLOR TREE [THREADS...]

The count walks the tree by directory handles, one open at a time, so any depth is reached: the start directory's
own files, then each directory directly below it in the host's listing order, each with its files
first and then its subdirectories, depth first. Every entry that is not a directory is a file of
its apparent size; a file with several links adds its size at its first place in that order only.
A directory on another device, a mount root and one already on the walk's path are not listed;
one that cannot be listed or entered counts as a directory with nothing in it (the names of one
that can be read but not searched count: files of no size and directories not entered). Sizes add up to
the largest 64-bit value at most. A directory's date is its modification day in local time, none
outside 1980 to 2107.

Run as a program, the report's JSON of BEXLOR --report --threads N TREE, for each N given
(default: 1 and the default threads), must equal the count; it prints the differences and exits 1
when there are any.
"""
import json
import os
import stat
import subprocess
import sys
import time

INT64_MAX = (1 << 63) - 1


def add(a, b):
    return min(a + b, INT64_MAX)


def mount_points():
    """The mount points of this process's namespace, as bytes."""
    points = set()
    with open("/proc/self/mountinfo", "rb") as f:
        for line in f:
            field = line.split(b" ")[4]
            # Octal escapes: \040 for a space, \012 for a newline, \134 for a backslash.
            out, i = bytearray(), 0
            while i < len(field):
                if field[i] == 0x5C and field[i + 1:i + 4].isdigit() and i + 4 <= len(field):
                    out.append(int(field[i + 1:i + 4], 8))
                    i += 4
                else:
                    out.append(field[i])
                    i += 1
            points.add(bytes(out))
    return points


def day(mtime):
    t = time.localtime(mtime)
    if t.tm_year < 1980 or t.tm_year > 2107:
        return None
    return "%04d-%02d-%02d" % (t.tm_year, t.tm_mon, t.tm_mday)


class Count:
    def __init__(self, root):
        self.root = os.path.realpath(root).encode()
        self.dev = os.lstat(self.root).st_dev
        self.mounts = mount_points()
        self.seen = set()

    def listing(self, fd):
        """The entries of the directory open as fd in the host's order, with their status; None
        when it cannot be listed."""
        try:
            entries = list(os.scandir(fd))
        except OSError:
            return None
        out = []
        for e in entries:
            try:
                out.append((os.fsencode(e.name), e.stat(follow_symlinks=False)))
            except OSError:
                # In a directory that can be read but not searched the names are known, their
                # status not: a file of no size, or a directory that is not entered.
                out.append((os.fsencode(e.name), None if e.is_dir(follow_symlinks=False) else
                            os.stat_result((stat.S_IFREG, 0, 0, 1, 0, 0, 0, 0, 0, 0))))
        return out

    def add_file(self, st, row):
        row["files"] += 1
        if st.st_nlink > 1:
            if (st.st_dev, st.st_ino) in self.seen:
                return
            self.seen.add((st.st_dev, st.st_ino))
        row["size"] = add(row["size"], st.st_size)

    def listed(self, path, st, on_path):
        """Whether the directory at host path `path` (status st) is one the walk lists."""
        return (st.st_dev == self.dev and path not in self.mounts and
                (st.st_dev, st.st_ino) not in on_path)

    def enter(self, parent_fd, name, st):
        """The directory `name` of parent_fd opened, if it is still the one listed (status st);
        None when it cannot be."""
        try:
            fd = os.open(name, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW, dir_fd=parent_fd)
        except OSError:
            return None
        if (os.fstat(fd).st_dev, os.fstat(fd).st_ino) != (st.st_dev, st.st_ino):
            os.close(fd)
            return None
        return fd

    def subtree(self, fd, path, st, row):
        """Adds the files and directories below the directory open as fd to row; closes fd."""
        # One frame per level: its identity and the subdirectories left. Only the directory the
        # count is in stays open (a chain of 100,000 levels holds more than a process may open):
        # the parent is opened again through "..", checked by its identity.
        stack = []
        on_path = {(st.st_dev, st.st_ino)}
        entering = (path, st)
        while True:
            if entering is not None:
                path, st = entering
                entering = None
                subdirs = []
                for name, est in self.listing(fd) or []:
                    if est is None:
                        row["subdirectories"] += 1
                    elif stat.S_ISDIR(est.st_mode):
                        below = path + b"/" + name
                        if self.listed(below, est, on_path):
                            subdirs.append((name, below, est))
                    else:
                        self.add_file(est, row)
                stack.append([st, subdirs, 0])
            top = stack[-1]
            if top[2] == len(top[1]):
                on_path.discard((top[0].st_dev, top[0].st_ino))
                stack.pop()
                if not stack:
                    os.close(fd)
                    return
                up = os.open("..", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
                os.close(fd)
                fd = up
                ust = os.fstat(fd)
                if (ust.st_dev, ust.st_ino) != (stack[-1][0].st_dev, stack[-1][0].st_ino):
                    raise RuntimeError("the tree changed under the count")
                continue
            name, below, est = top[1][top[2]]
            top[2] += 1
            row["subdirectories"] += 1
            child = self.enter(fd, name, est)
            if child is None:
                continue
            os.close(fd)
            fd = child
            on_path.add((est.st_dev, est.st_ino))
            entering = (below, est)

    def rows(self):
        """The rows after the free-space row: the start directory's own files, then one per
        directory directly below it."""
        fd = os.open(self.root, os.O_RDONLY | os.O_DIRECTORY)
        rst = os.fstat(fd)
        own = {"path": self.root, "size": 0, "files": 0, "subdirectories": 0, "date": None}
        rows = [own]
        entries = self.listing(fd) or []
        tops = []
        for name, st in entries:
            if st is not None and stat.S_ISDIR(st.st_mode):
                path = self.root + b"/" + name
                if self.listed(path, st, {(rst.st_dev, rst.st_ino)}):
                    tops.append((name, path, st))
            else:
                self.add_file(st, own)
        for name, path, st in tops:
            row = {"path": path, "size": 0, "files": 0, "subdirectories": 0,
                   "date": day(st.st_mtime)}
            rows.append(row)
            child = self.enter(fd, name, st)
            if child is not None:
                self.subtree(child, path, st, row)
        os.close(fd)
        return rows


def model(root):
    return Count(root).rows()


def report(bexlor, root, threads, env=None):
    """The rows of BEXLOR --report of root (the free-space row left out), the totals and the
    exit status."""
    args = [bexlor, "--report", "--format", "json"]
    if threads:
        args += ["--threads", str(threads)]
    out = subprocess.run(args + [root], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    if out.returncode != 0:
        return None, None, out.returncode, out.stderr.decode("utf-8", "replace")
    doc = json.loads(out.stdout)
    rows = []
    for r in doc["rows"][1:]:
        path = bytes.fromhex(r["path_hex"]) if "path_hex" in r else r["path"].encode()
        rows.append({"path": path, "size": r["size"], "files": r["files"],
                     "subdirectories": r["subdirectories"], "date": r["date"]})
    return rows, doc, 0, out.stderr.decode("utf-8", "replace")


def differences(want, got, doc):
    """What differs between the rows counted and the report's; empty when they agree."""
    diffs = []
    if [r["path"] for r in got] != [r["path"] for r in want]:
        diffs.append("rows: want %r, got %r" % ([r["path"] for r in want], [r["path"] for r in got]))
    for w, g in zip(want, got):
        for key in ("size", "files", "subdirectories", "date"):
            if w["path"] == g["path"] and w[key] != g[key]:
                diffs.append("%r %s: want %r, got %r" % (w["path"], key, w[key], g[key]))
    totals = doc["totals"]
    size = doc["free_space"]
    for r in want:
        size = add(size, r["size"])
    expected = {"rows": len(want) + 1, "size": size, "files": sum(r["files"] for r in want),
                "subdirectories": sum(r["subdirectories"] for r in want) + len(want) - 1}
    for key, value in expected.items():
        if totals[key] != value:
            diffs.append("total %s: want %r, got %r" % (key, value, totals[key]))
    for r in doc["rows"]:
        if not 0 <= r["percent"] <= 100:
            diffs.append("%r percent %r" % (r["name"], r["percent"]))
    return diffs


def check(bexlor, root, threads_list=(1, 0), env=None, want=None):
    """The differences of each thread count's report from the count, as lines."""
    if want is None:
        want = model(root)
    lines = []
    for threads in threads_list:
        got, doc, status, err = report(bexlor, root, threads, env)
        if got is None:
            lines.append("threads %s: status %d: %s" % (threads, status, err.strip()))
            continue
        for d in differences(want, got, doc):
            lines.append("threads %s: %s" % (threads, d))
    return lines


if __name__ == "__main__":
    bexlor, tree = sys.argv[1], sys.argv[2]
    threads = [int(t) for t in sys.argv[3:]] or [1, 0]
    lines = check(bexlor, tree, threads)
    for line in lines:
        print(line)
    sys.exit(1 if lines else 0)
