#!/usr/bin/env python3
"""Generates the benchmark trees.

  gentree.py [--seed N] wide DIR [FILES [DIRS]]    FILES files (300,000) in DIRS directories
                                                   (20,000) spread evenly, depth up to 8
  gentree.py [--seed N] skewed DIR [FILES [DIRS]]  FILES files (300,000) in DIRS directories
                                                   (20,000) as real disks hold them: a few
                                                   directories hold most files, long names
  gentree.py [--seed N] flat DIR [FILES]           FILES files (1,000,000) in one directory
  gentree.py [--seed N] tiny DIR [DIRS]            DIRS directories (200,000) of 0 to 3 files,
                                                   like a package cache
  gentree.py [--seed N] rows DIR [DIRS]            DIRS directories (100,000) directly in DIR,
                                                   0 to 3 small files each: one table row each
  gentree.py [--seed N] deep DIR [LEVELS]          a chain of LEVELS directories (2,000), a few
                                                   files each

Sizes are made with truncate (sparse files), so a tree of terabytes of apparent size takes only
its inodes on disk. The same arguments give the same tree; --seed gives another one of the same
shape.
"""
import math
import os
import random
import sys

NAMES = ["data", "Photos 2019", "Übersicht", "café", "src", "lib", "cache", "été", "notes",
         "backup copy", "日本", "music", "build", "logs", "tmp files", "ÅÄÖ"]
WORDS_NON_ASCII = ["Übersicht", "café", "été", "日本語", "ÅÄÖ", "Ωmega", "Привет", "naïve"]
LETTERS = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-."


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


def skewed_size(rng):
    # Lognormal around 4 KiB, with a tail of huge sparse files (disk images, databases).
    if rng.random() < 0.002:
        return rng.randint(1 << 30, 100 << 30)
    return min(int(rng.lognormvariate(math.log(4096), 1.6)), 1 << 36)


def long_name(rng, used):
    # Lognormal length, median about 10 characters, at most 80; one in ten with spaces, one in
    # ten starting with a non-ASCII word.
    while True:
        n = max(1, min(80, int(rng.lognormvariate(math.log(10), 0.6))))
        name = "".join(rng.choice(LETTERS) for _ in range(n))
        if rng.random() < 0.1 and n > 3:
            at = rng.randrange(1, n - 1)
            name = name[:at] + " " + name[at + 1:]
        if rng.random() < 0.1:
            name = rng.choice(WORDS_NON_ASCII) + " " + name
        name = name.strip(" ").lstrip(".") or "x"
        if name not in used and name not in (".", ".."):
            used.add(name)
            return name


def make_file(path, size):
    with open(path, "wb") as f:
        if size:
            f.truncate(size)


def wide(rng, root, files, dirs):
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


def skewed(rng, root, files, dirs):
    os.makedirs(root, exist_ok=True)
    # Each directory: path, depth, the names used in it.
    tree = [(root, 0, set())]
    for _ in range(min(12, dirs)):
        name = long_name(rng, tree[0][2])
        os.mkdir(os.path.join(root, name))
        tree.append((os.path.join(root, name), 1, set()))
    while len(tree) < dirs + 1:
        parent, depth, used = tree[rng.randrange(1, len(tree))]
        if depth >= 8:
            continue
        name = long_name(rng, used)
        path = os.path.join(parent, name)
        os.mkdir(path)
        tree.append((path, depth + 1, set()))
    # Pareto weights: most files in a few directories, most directories empty or nearly.
    weights = [rng.paretovariate(1.1) for _ in tree]
    total = sum(weights)
    counts = [int(files * w / total) for w in weights]
    for _ in range(files - sum(counts)):
        counts[rng.randrange(len(counts))] += 1
    for (path, _, used), count in zip(tree, counts):
        for _ in range(count):
            make_file(os.path.join(path, long_name(rng, used)), skewed_size(rng))


def flat(rng, root, files):
    os.makedirs(root, exist_ok=True)
    fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    for i in range(files):
        f = os.open("file %07d" % i, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644, dir_fd=fd)
        if rng.random() < 0.5:
            os.ftruncate(f, rng.randint(1, 65536))
        os.close(f)
    os.close(fd)


def tiny(rng, root, dirs):
    # Package-cache-like: a few levels of short-named directories, each with 0 to 3 files.
    os.makedirs(root, exist_ok=True)
    all_dirs = [root]
    for i in range(dirs):
        parent = rng.choice(all_dirs[-50:]) if rng.random() < 0.8 else rng.choice(all_dirs)
        path = os.path.join(parent, "p%x" % i)
        os.mkdir(path)
        all_dirs.append(path)
        for j in range(rng.randint(0, 3)):
            make_file(os.path.join(path, "f%d" % j), rng.randint(0, 20000))


def rows(rng, root, dirs):
    # Every directory directly below the root: the table gets one row per directory.
    os.makedirs(root, exist_ok=True)
    fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    for i in range(dirs):
        name = "d%06d %s" % (i, rng.choice(NAMES))
        os.mkdir(name, dir_fd=fd)
        below = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
        for j in range(rng.randint(0, 3)):
            f = os.open("f%d" % j, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644, dir_fd=below)
            size = rng.randint(0, 8192)
            if size:
                os.ftruncate(f, size)
            os.close(f)
        os.close(below)
    os.close(fd)


def deep(rng, root, levels):
    # Far deeper than a path may be long: each level is made relative to the one above.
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


SHAPES = {
    "wide": (wide, [300000, 20000], 1),
    "skewed": (skewed, [300000, 20000], 3),
    "flat": (flat, [1000000], 4),
    "tiny": (tiny, [200000], 5),
    "deep": (deep, [2000], 2),
    "rows": (rows, [100000], 6),
}


def main(argv):
    args = argv[1:]
    seed = None
    if len(args) >= 2 and args[0] == "--seed":
        seed = int(args[1])
        args = args[2:]
    if len(args) < 2 or args[0] not in SHAPES:
        sys.stderr.write(__doc__)
        return 2
    make, defaults, default_seed = SHAPES[args[0]]
    numbers = [int(a) for a in args[2:]] + defaults[len(args) - 2:]
    make(random.Random(default_seed if seed is None else seed), args[1], *numbers)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
