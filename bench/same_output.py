#!/usr/bin/env python3
"""Checks that two builds of VornMSX2 say and write the same bytes.

    bench/same_output.py OLD NEW TREE... [--threads 1,8] [--scratch DIR]

OLD and NEW are VornMSX2 binaries (for example the main branch's and a
branch's). Every mode below runs on a fresh copy of each TREE, always at the
same path and with a fresh home (VORNMSX2_HOME) at the same path: OLD once
with VORNMSX2_THREADS=1, NEW once for every count of --threads. The console
(standard output and error together), every file and directory of the tree
afterwards and of the home must be the same, byte for byte; any difference
is named and the script ends with status 1.

Trees: the corpora (../shared/corpus beside the clone), collections made by
bench/make_collection.py (mixed, flat), or any directory.
"""
import argparse
import hashlib
import os
import shutil
import subprocess
import sys

# Each mode is the runs made one after another on one copy of a tree.
MODES = [
    ["scan"], ["scand"], ["scannew"], ["scannewd"], ["scand", "deep"], ["scannewd", "deep"],
    ["list"], ["listd"], ["audit1"], ["audit2"], ["audit3"], ["audit4"], ["audit5"],
    ["rename"], ["rename", "changes"], ["rename", "inplace"], ["rename", "dirs"], ["move"],
    ["move", "changes-"], ["rename", "quiet", "logmsgs"], ["rename", "sep_"],
]
# Runs that follow a list of the same copy (the record then holds entries).
AFTER_LIST = {"audit1", "audit2", "audit3", "audit4", "audit5"}


def snapshot(root):
    """Every path under root with the digest of its bytes ("/" for a directory)."""
    seen = {}
    for top, dirs, files in os.walk(root):
        for d in dirs:
            p = os.path.join(top, d)
            seen[os.path.relpath(p, root)] = "link" if os.path.islink(p) else "/"
        for f in files:
            p = os.path.join(top, f)
            if os.path.islink(p):
                seen[os.path.relpath(p, root)] = "link " + os.readlink(p)
            else:
                with open(p, "rb") as h:
                    seen[os.path.relpath(p, root)] = hashlib.sha256(h.read()).hexdigest()
    return seen


def run_mode(binary, threads, tree, mode, work):
    """Console, tree and home after the mode's runs on a fresh copy of tree."""
    coll, home = os.path.join(work, "coll"), os.path.join(work, "home")
    for d in (coll, home):
        shutil.rmtree(d, ignore_errors=True)
    shutil.copytree(tree, coll, symlinks=True)
    os.makedirs(home)
    env = dict(os.environ, VORNMSX2_HOME=home, VORNMSX2_THREADS=str(threads), HOME=home)
    console = b""
    runs = [["listd"], mode] if mode[0] in AFTER_LIST else [mode]
    for words in runs:
        p = subprocess.run([binary] + words, cwd=coll, env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600)
        console += b"$ %s (status %d)\n" % (" ".join(words).encode(), p.returncode) + p.stdout
    return console, snapshot(coll), snapshot(home)


def differences(a, b):
    out = []
    if a[0] != b[0]:
        la, lb = a[0].split(b"\n"), b[0].split(b"\n")
        first = next((i for i in range(min(len(la), len(lb))) if la[i] != lb[i]), min(len(la), len(lb)))
        out.append("console differs at line %d: %r / %r" % (first + 1, la[first:first + 1], lb[first:first + 1]))
    for what, x, y in (("tree", a[1], b[1]), ("home", a[2], b[2])):
        for path in sorted(set(x) | set(y)):
            if x.get(path) != y.get(path):
                out.append("%s: %s: %s / %s" % (what, path, x.get(path, "absent"), y.get(path, "absent")))
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[1])
    ap.add_argument("old")
    ap.add_argument("new")
    ap.add_argument("trees", nargs="+")
    ap.add_argument("--threads", default="1,8", help="thread counts of NEW, comma-separated")
    ap.add_argument("--scratch", default="/tmp/vorn-same-output")
    a = ap.parse_args()
    counts = [int(t) for t in a.threads.split(",")]
    for tree in a.trees:
        if not os.path.isdir(tree):
            sys.exit("same_output: no directory %s" % tree)
    work = os.path.abspath(a.scratch)
    os.makedirs(work, exist_ok=True)
    failed = checked = 0
    for tree in a.trees:
        for mode in MODES:
            want = run_mode(os.path.abspath(a.old), 1, tree, mode, work)
            for t in counts:
                got = run_mode(os.path.abspath(a.new), t, tree, mode, work)
                diff = differences(want, got)
                checked += 1
                if diff:
                    failed += 1
                    print("DIFFERENT: %s, %s, %d threads" % (tree, " ".join(mode), t))
                    for line in diff[:20]:
                        print("  " + line)
        print("same_output: %s: %d modes done" % (tree, len(MODES)), flush=True)
    print("same_output: %d of %d comparisons differ" % (failed, checked))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
