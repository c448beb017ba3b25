#!/usr/bin/env python3
"""Generates the benchmark trees.

  gentree.py wide DIR [FILES [DIRS]]   FILES files (300,000) in DIRS directories (20,000), depth
                                       up to 8, skewed sparse sizes, names with spaces and
                                       non-ASCII letters
  gentree.py deep DIR [LEVELS]         a chain of LEVELS directories (2,000), a few files each

Sizes are made with truncate (sparse files), so a tree of terabytes of apparent size takes only
its inodes on disk. The same arguments give the same tree.
"""
import os
import random
import sys

NAMES = ["data", "Photos 2019", "Übersicht", "café", "src", "lib", "cache", "été", "notes",
         "backup copy", "日本", "music", "build", "logs", "tmp files", "ÅÄÖ"]


def size_for(rng):
    # Mostly small files, a few large ones: a skewed, disk-like mix.
    r = rng.random()
    if r < 0.55:
        return rng.randint(0, 4096)
    if r < 0.90:
        return rng.randint(4096, 262144)
    if r < 0.995:
        return rng.randint(262144, 64 << 20)
    return rng.randint(64 << 20, 8 << 30)


def make_file(path, size):
    with open(path, "wb") as f:
        if size:
            f.truncate(size)


def wide(root, files, dirs):
    rng = random.Random(1)
    os.makedirs(root, exist_ok=True)
    all_dirs = [(root, 0)]
    for i in range(dirs):
        parent, depth = rng.choice(all_dirs[-200:] if rng.random() < 0.7 else all_dirs)
        if depth >= 8:
            parent, depth = root, 0
        name = "%s %d" % (rng.choice(NAMES), i)
        path = os.path.join(parent, name)
        os.mkdir(path)
        all_dirs.append((path, depth + 1))
    for i in range(files):
        parent, _ = rng.choice(all_dirs)
        make_file(os.path.join(parent, "f%d %s.bin" % (i, rng.choice(NAMES))), size_for(rng))


def deep(root, levels):
    # Far deeper than a path may be long: each level is made relative to the one above.
    rng = random.Random(2)
    os.makedirs(root, exist_ok=True)
    fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    for i in range(levels):
        name = "level%d" % i
        os.mkdir(name, dir_fd=fd)
        below = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
        os.close(fd)
        fd = below
        for j in range(3):
            f = os.open("f%d" % j, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644, dir_fd=fd)
            size = size_for(rng)
            if size:
                os.ftruncate(f, size)
            os.close(f)
    os.close(fd)


def main(argv):
    if len(argv) < 3 or argv[1] not in ("wide", "deep"):
        sys.stderr.write(__doc__)
        return 2
    if argv[1] == "wide":
        wide(argv[2], int(argv[3]) if len(argv) > 3 else 300000, int(argv[4]) if len(argv) > 4 else 20000)
    else:
        deep(argv[2], int(argv[3]) if len(argv) > 3 else 2000)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
