#!/usr/bin/env python3
"""Trees a user's disk can hold that a walk gets wrong easily, each scanned by the report on one
thread and on several, several times, and compared with walkmodel.py's count.

  hostile.py BEXLOR WORKDIR [--big] [--rounds N] [--only NAME,...]

Run as root in a mount namespace of its own (unshare -m): the trees lie on a tmpfs mounted over
WORKDIR, and some hold mounts of their own. --big makes the wide trees as a user's disk has them
(200,000 entries in one directory, a chain past PATH_MAX many times); without it they stand
smaller, for the suite. Exits 1 when any report differs from the count.
"""
import argparse
import os
import stat
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import walkmodel  # noqa: E402


def write(path, size=0, data=None):
    with open(path, "wb") as f:
        if data:
            f.write(data)
        if size:
            f.truncate(size)


def mkdirs(root, *rels):
    for rel in rels:
        os.makedirs(os.path.join(root, rel), exist_ok=True)


def deep(root, big):
    """A chain of long names far past PATH_MAX, files on the way, and a sibling after it."""
    levels = 400 if big else 60
    name = "d" * 200
    fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    os.mkdir("chain", dir_fd=fd)
    cur = os.open("chain", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
    os.close(fd)
    for level in range(levels):
        f = os.open("f", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=cur)
        os.ftruncate(f, level + 1)
        os.close(f)
        if level % 7 == 0:
            os.mkdir("side", dir_fd=cur)
        os.mkdir(name, dir_fd=cur)
        nxt = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=cur)
        os.close(cur)
        cur = nxt
    os.close(cur)
    mkdirs(root, "after")
    write(os.path.join(root, "after", "x"), 5)


def chain(root, big):
    """A chain of as many levels as a host allows in practice (100,000), short names, below a
    top-level directory that the walk's threads sum; a directory of many subdirectories beside
    it; a link to a directory directly in the start directory."""
    levels = 100000 if big else 3000
    os.mkdir(os.path.join(root, "c"))
    fd = os.open(os.path.join(root, "c"), os.O_RDONLY | os.O_DIRECTORY)
    for level in range(levels):
        if level % 1000 == 0:
            f = os.open("f", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
            os.ftruncate(f, level + 1)
            os.close(f)
        os.mkdir("d", dir_fd=fd)
        nxt = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
        os.close(fd)
        fd = nxt
    os.close(fd)
    for i in range(20000 if big else 2000):
        os.makedirs(os.path.join(root, "many", "s%05d" % i))
    write(os.path.join(root, "many", "s00007", "x"), 77)
    os.symlink("c", os.path.join(root, "to-c"))
    os.symlink("/", os.path.join(root, "to-root"))


def wide(root, big):
    """One directory of very many entries, listed beside small ones, with hard links into it."""
    count = 200000 if big else 6000
    mkdirs(root, "small1", "huge", "small2/sub")
    huge = os.path.join(root, "huge")
    for i in range(count):
        write(os.path.join(huge, "f%06d" % i), i % 5000)
    for i in range(0, count, count // 10):
        os.link(os.path.join(huge, "f%06d" % i), os.path.join(root, "small1", "l%d" % i))
        os.link(os.path.join(huge, "f%06d" % i), os.path.join(root, "small2", "sub", "l%d" % i))
    for i in range(20):
        mkdirs(root, "huge/d%02d" % i)
        write(os.path.join(huge, "d%02d" % i, "g"), 100 + i)


def links(root, big):
    """Symbolic links to directories, to the root, in loops and dangling; hard links across the
    top-level directories, in the host's order whatever order they were made in."""
    mkdirs(root, "a/b/c", "z/y", "m", "loop")
    write(os.path.join(root, "a/b/c/file"), 12345)
    write(os.path.join(root, "z/y/solo"), 3)
    os.symlink("/", os.path.join(root, "m/to-root"))
    os.symlink("..", os.path.join(root, "loop/up"))
    os.symlink("../a", os.path.join(root, "z/to-a"))
    os.symlink("nowhere", os.path.join(root, "m/dangling"))
    os.symlink("self", os.path.join(root, "loop/self"))
    for i, where in enumerate(["z", "z/y", "m", "loop", "a", "."]):
        os.link(os.path.join(root, "a/b/c/file"), os.path.join(root, where, "hl%d" % i))
    for d in range(30):
        mkdirs(root, "t%02d" % d)
        os.link(os.path.join(root, "a/b/c/file"), os.path.join(root, "t%02d" % d, "hl"))


def names(root, big):
    """Names with spaces, newlines, control bytes, bytes that are not UTF-8, names that look
    like drives, patterns or escapes, names that differ only in case."""
    raw = [b"with space", b"line\nbreak", b"tab\tand\x01ctl", b"\xff\xfe bad utf8", b"c:",
           b"x:y", b"back\\slash", "priv\uf05cate".encode(), "esc\uf05d".encode(), b"*", b"a?b",
           b"Case", b"CASE", b"case", b"...", b"-", b" lead", b"trail ", b"\xe2\x82",
           "\u00e9t\u00e9".encode(), b"x" * 255]
    for i, n in enumerate(raw):
        d = os.path.join(os.fsencode(root), n)
        os.mkdir(d)
        write(os.path.join(d, n if len(n) < 250 else b"f"), 10 * (i + 1))
        os.mkdir(os.path.join(d, b"sub " + n[:200]))
        write(os.path.join(d, b"sub " + n[:200], b"g"), i)
    write(os.path.join(os.fsencode(root), b"root\nfile"), 7)


def special(root, big):
    """Entries that are neither files nor directories: FIFOs (a walk that opened one would wait
    for ever), sockets and device nodes, in the start directory and below it."""
    import socket
    mkdirs(root, "p/q", "dev")
    for where in (".", "p", "p/q"):
        os.mkfifo(os.path.join(root, where, "fifo"))
    s = socket.socket(socket.AF_UNIX)
    s.bind(os.path.join(root, "p", "sock"))
    s.close()
    if os.geteuid() == 0:
        os.mknod(os.path.join(root, "dev", "null"), 0o666 | stat.S_IFCHR, os.makedev(1, 3))
        os.mknod(os.path.join(root, "dev", "loop"), 0o600 | stat.S_IFBLK, os.makedev(7, 0))
    write(os.path.join(root, "dev", "f"), 3)


def sparse(root, big):
    """Files of 2^40 to 2^63-1 bytes: sums past the largest 64-bit value stay at it."""
    mkdirs(root, "s1", "s2", "s3/deep", "s4")
    write(os.path.join(root, "s1", "tera"), 1 << 40)
    write(os.path.join(root, "s2", "half"), 1 << 62)
    write(os.path.join(root, "s3/deep", "max"), (1 << 63) - 1)
    write(os.path.join(root, "s3", "max2"), (1 << 63) - 1)
    write(os.path.join(root, "s4", "small"), 5)


def dates(root, big):
    """Directories dated before 1980, after 2107, at the epoch and before it."""
    for name, t in [("epoch", 0), ("before", -86400 * 400), ("y1979", 315000000),
                    ("y1980", 315600000), ("y2107", 4354000000), ("y2200", 7258000000),
                    ("now", None)]:
        mkdirs(root, name)
        write(os.path.join(root, name, "f"), 1)
        if t is not None:
            os.utime(os.path.join(root, name), (t, t))


def mounts(root, big):
    """A tmpfs, a bind mount of a sibling and a bind mount of an ancestor inside the tree."""
    mkdirs(root, "host/inner", "tmp", "bind", "up/down", "plain")
    write(os.path.join(root, "host/inner/f"), 1000)
    write(os.path.join(root, "plain/f"), 10)
    subprocess.run(["mount", "-t", "tmpfs", "none", os.path.join(root, "tmp")], check=True)
    write(os.path.join(root, "tmp/on-tmpfs"), 99999)
    subprocess.run(["mount", "--bind", os.path.join(root, "host"), os.path.join(root, "bind")],
                   check=True)
    subprocess.run(["mount", "--bind", root, os.path.join(root, "up/down")], check=True)
    os.mkdir(os.path.join(root, "host", "sub mount"))
    subprocess.run(["mount", "-t", "tmpfs", "none", os.path.join(root, "host", "sub mount")],
                   check=True)


def unreadable(root, big):
    """Directories that cannot be read, searched or both (the scan runs as another user)."""
    mkdirs(root, "open/in", "noread/in", "nosearch/in", "none/in", "deepno/a/b", "after")
    for d in ["open", "noread", "nosearch", "none", "deepno/a/b", "after"]:
        write(os.path.join(root, d, "f"), 100)
        write(os.path.join(root, d, "in", "g") if os.path.isdir(os.path.join(root, d, "in"))
              else os.path.join(root, d, "g"), 7)
    os.chmod(os.path.join(root, "noread"), 0o311)
    os.chmod(os.path.join(root, "nosearch"), 0o644)
    os.chmod(os.path.join(root, "none"), 0o000)
    os.chmod(os.path.join(root, "deepno/a"), 0o000)


def tops(root, big):
    """More directories directly below the start than the walk sums ahead, files in the start
    directory between them, and hard links between groups far apart in the walk's order."""
    count = 20000 if big else 1500
    first = None
    for d in range(count):
        top = os.path.join(root, "g%05d" % d)
        os.mkdir(top)
        if d % 3:
            write(os.path.join(top, "f"), d)
        if d % 5 == 0:
            os.mkdir(os.path.join(top, "sub"))
            write(os.path.join(top, "sub", "g"), 7)
        if d % 4 == 0:
            write(os.path.join(root, "r%05d" % d), d)
        if d % 97 == 0:
            link = os.path.join(top, "linked")
            if first is None:
                first = link
                write(first, 100000)
            else:
                os.link(first, link)
    os.link(first, os.path.join(root, "r-linked"))


TREES = {"deep": deep, "chain": chain, "wide": wide, "links": links, "names": names, "sparse": sparse,
         "dates": dates, "special": special, "mounts": mounts, "unreadable": unreadable, "tops": tops}
# The user the scans of a tree run as, where root would read what the tree hides.
AS_USER = {"unreadable": 65534}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bexlor")
    parser.add_argument("work")
    parser.add_argument("--big", action="store_true")
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--threads", default="1,0,3")
    parser.add_argument("--only", default="")
    args = parser.parse_args()
    only = [n for n in args.only.split(",") if n]
    threads = [int(t) for t in args.threads.split(",")]
    # The count and the scans read dates in one time zone.
    os.environ.setdefault("TZ", "UTC")
    time.tzset()
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    failed = 0
    for name, make in TREES.items():
        if only and name not in only:
            continue
        root = os.path.join(args.work, name)
        os.mkdir(root)
        os.chmod(args.work, 0o755)
        os.chmod(root, 0o755)
        make(root, args.big)
        user = AS_USER.get(name)
        run_env = dict(env)
        if user is not None:
            home = os.path.join(args.work, "home-" + name)
            for sub in ("c", "s", "r"):
                os.makedirs(os.path.join(home, sub))
            subprocess.run(["chown", "-R", "%d:%d" % (user, user), home], check=True)
            os.chmod(os.path.join(home, "r"), 0o700)
            run_env.update(HOME=home, XDG_CONFIG_HOME=home + "/c", XDG_STATE_HOME=home + "/s",
                           XDG_RUNTIME_DIR=home + "/r")
        lines = []
        for _ in range(args.rounds):
            if user is None:
                lines = walkmodel.check(args.bexlor, root, threads, run_env)
            else:
                # The count and the scans both as that user.
                out = subprocess.run(
                    ["setpriv", "--reuid=%d" % user, "--regid=%d" % user, "--clear-groups",
                     sys.executable, os.path.abspath(walkmodel.__file__), args.bexlor, root] +
                    [str(t) for t in threads], env=run_env, stdout=subprocess.PIPE)
                lines = out.stdout.decode("utf-8", "replace").splitlines()
                if out.returncode != 0 and not lines:
                    lines.append("count as user %d: status %d" % (user, out.returncode))
            if lines:
                break
        print("%-10s %s" % (name, "agrees" if not lines else "DIFFERS"))
        for line in lines[:20]:
            print("    " + line)
        failed += bool(lines)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
