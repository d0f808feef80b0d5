#!/usr/bin/env python3
"""Times the main jobs of VornMSX2 against the floor on synthetic collections.

Run through bench/collection_bench.sh, which builds the programs. Arguments:

    collection_bench.py SCRATCH VORN FLOOR INFLATE [RAR_BENCH] [--runs N]
                        [--images N] [--seed N] [--rar-corpus DIR]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPORT_FILES = ("MSX2Scan.txt", "MSX2Have.txt", "MSX2Miss.txt", "RIZ2IviveG.txt", "RIZ2IviveL.txt",
                "MSX2Msgs.txt", "MSX2Log.txt", "Vorn_ZIP.txt", "Vorn_RAR.txt")


def run_timed(argv, cwd, out_path):
    """Wall seconds and peak resident set (KiB) of one child process."""
    # /usr/bin/time forks from a small process: a child forked from Python
    # would count Python's own pages in its peak.
    peak_path = out_path + ".peak"
    with open(out_path, "wb") as out:
        start = time.perf_counter()
        rc = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak_path] + argv, cwd=cwd, stdout=out,
                            stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL).returncode
        wall = time.perf_counter() - start
    if rc != 0:
        sys.exit("%s failed in %s (status %d), see %s" % (argv[0], cwd, rc, out_path))
    return wall, int(open(peak_path).read().split()[-1])


def tree_stats(root):
    files = size = 0
    for d, _, names in os.walk(root):
        for n in names:
            files += 1
            size += os.path.getsize(os.path.join(d, n))
    return files, size


def clean_reports(root, bindir):
    for n in REPORT_FILES:
        p = os.path.join(root, n)
        if os.path.exists(p):
            os.remove(p)
    db = os.path.join(bindir, "VornMSX2.db")
    if os.path.exists(db):
        os.remove(db)


class Bench:
    def __init__(self, args):
        self.a = args
        self.rows = []
        self.bindir = os.path.join(args.scratch, "bin")
        os.makedirs(self.bindir, exist_ok=True)
        # The record file lives next to the executable: a copy of its own.
        self.vorn = os.path.join(self.bindir, "VornMSX2")
        shutil.copy2(args.vorn, self.vorn)
        self.logdir = os.path.join(args.scratch, "logs")
        os.makedirs(self.logdir, exist_ok=True)

    def median(self, label, argv, cwd, prepare=None, after=None):
        times, peaks = [], []
        for i in range(self.a.runs + 1):  # the first run warms the cache and is dropped
            if prepare:
                cwd = prepare()
            wall, peak = run_timed(argv, cwd, os.path.join(self.logdir, label + ".out"))
            if after:
                after(cwd)
            if i:
                times.append(wall)
                peaks.append(peak)
        return statistics.median(times), max(peaks)

    def collection(self, kind, count):
        path = os.path.join(self.a.scratch, "%s-%d-%d" % (kind, count, self.a.seed))
        stamp = os.path.join(path, ".complete")
        if not os.path.exists(stamp):
            cmd = [sys.executable, os.path.join(HERE, "make_collection.py"), path, kind, str(count), str(self.a.seed)]
            if self.a.rar_corpus:
                cmd += ["--rar-corpus", self.a.rar_corpus]
            subprocess.run(cmd, check=True)
            open(stamp, "w").close()
        return path

    def measure(self, kind, count, modes):
        root = self.collection(kind, count)
        files, size = tree_stats(root)
        files -= 1  # the stamp
        floor_t, floor_m = self.median("floor-%s-%d" % (kind, count), [self.a.floor], root)
        self.add(kind, count, "floor", files, size, floor_t, floor_m, floor_t)
        for mode in modes:
            label = "%s-%s-%d" % (mode, kind, count)
            if mode == "rename":
                work = os.path.join(self.a.scratch, "work-" + label)

                def fresh(src=root, dst=work):
                    if os.path.exists(dst):
                        shutil.rmtree(dst)
                    # Hard links: a fresh tree whose files the cache already holds.
                    subprocess.run(["cp", "-al", src, dst], check=True)
                    clean_reports(dst, self.bindir)
                    return dst

                t, m = self.median(label, [self.vorn, mode], work, prepare=fresh)
                shutil.rmtree(work)
            else:
                t, m = self.median(label, [self.vorn, mode], root,
                                   after=lambda cwd: clean_reports(cwd, self.bindir))
            self.add(kind, count, mode, files, size, t, m, floor_t)

    def add(self, kind, count, mode, files, size, t, peak, floor_t):
        self.rows.append((kind, count, mode, files, size, t, peak, floor_t))

    def print_table(self):
        print()
        print("%-6s %6s %-7s %6s %8s %9s %8s %9s %9s %8s" %
              ("coll", "images", "mode", "files", "MB", "median s", "MB/s", "files/s", "peak MiB", "x floor"))
        for kind, count, mode, files, size, t, peak, floor_t in self.rows:
            print("%-6s %6d %-7s %6d %8.1f %9.3f %8.0f %9.0f %9.1f %8.2f" %
                  (kind, count, mode, files, size / 1e6, t, size / 1e6 / t, files / t, peak / 1024.0, t / floor_t))
        self.print_checks()

    def find(self, kind, count, mode):
        for r in self.rows:
            if r[0] == kind and r[1] == count and r[2] == mode:
                return r
        return None

    def print_checks(self):
        n = self.a.images
        print()
        plain = self.find("plain", n, "scand")
        if plain:
            print("scand / floor on plain images:       %.2f (target <= 1.20)" % (plain[5] / plain[7]))
        s, l = self.find("mixed", n, "scand"), self.find("mixed", n, "listd")
        if s and l:
            print("scand / listd on the mixed collection: %.2f (target >= 3.00)" % (s[5] / l[5]))
        print("peak memory, largest:                %.1f MiB (target < 16)" %
              (max(r[6] for r in self.rows if r[2] != "floor") / 1024.0))
        for kind, mode in (("plain", "scand"), ("mixed", "scand"), ("mixed", "listd"), ("flat", "rename")):
            rows = sorted((r for r in self.rows if r[0] == kind and r[2] == mode), key=lambda r: r[1])
            small, big = (rows[0], rows[-1]) if len(rows) > 1 else (None, None)
            if big and small:
                print("%-6s %-7s time per file, full / tenth: %.2f (linear: about 1)" %
                      (kind, mode, (big[5] / big[3]) / (small[5] / small[3])))

    def codecs(self):
        root = self.collection("mixed", self.a.images)
        zips, gzs, rars = [], [], []
        for d, _, names in os.walk(root):
            for nm in sorted(names):
                p = os.path.join(d, nm)
                if nm.endswith(".zip"):
                    zips.append(p)
                elif nm.endswith(".gz"):
                    gzs.append(p)
                elif nm.endswith(".rar"):
                    rars.append(p)
        # Deflated members only: gzip -dc reads a one-member ZIP as well.
        deflated = [p for p in zips if open(p, "rb").read(10)[8] == 8]
        print()
        print("%-28s %9s %9s %8s" % ("decoder, same data", "MB out", "median s", "MB/s"))
        self.codec_pair("inflate, deflated ZIP", [self.a.inflate, "zip"] + deflated,
                        "gzip -dc, deflated ZIP", ["gzip", "-dc"] + deflated)
        self.codec_pair("inflate, gzip files", [self.a.inflate, "gz"] + gzs,
                        "gzip -dc, gzip files", ["gzip", "-dc"] + gzs)
        if self.a.rar_bench and rars:
            outdir = os.path.join(self.a.scratch, "unar-out")
            self.codec_pair("RAR decode", [self.a.rar_bench] + rars,
                            "unar", ["unar", "-q", "-f", "-o", outdir] + rars,
                            unpacked=lambda: tree_stats(outdir)[1])
            shutil.rmtree(outdir, ignore_errors=True)
        elif not rars:
            print("(no RAR archives in the collection)")
        else:
            print("(no RAR bench program built: RAR decode not measured)")

    def codec_pair(self, ours_label, ours, theirs_label, theirs, unpacked=None):
        out = os.path.join(self.logdir, "codec.out")
        t1, _ = self.median("codec-ours", ours, self.a.scratch)
        produced = int(open(os.path.join(self.logdir, "codec-ours.out")).read().split()[0])
        if unpacked is None:
            with open(out, "wb") as f:
                subprocess.run(theirs, stdout=f, check=True)
            theirs_bytes = os.path.getsize(out)
        t2, _ = self.median("codec-theirs", theirs, self.a.scratch)
        if unpacked is not None:
            theirs_bytes = unpacked()
        for label, t, n in ((ours_label, t1, produced), (theirs_label, t2, theirs_bytes)):
            print("%-28s %9.1f %9.3f %8.0f" % (label, n / 1e6, t, n / 1e6 / t))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("scratch")
    ap.add_argument("vorn")
    ap.add_argument("floor")
    ap.add_argument("inflate")
    ap.add_argument("rar_bench", nargs="?")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--images", type=int, default=6000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--rar-corpus")
    a = ap.parse_args()
    b = Bench(a)
    for count in (a.images, a.images // 10):
        b.measure("plain", count, ["scand"])
        b.measure("mixed", count, ["scand", "listd"])
        b.measure("flat", count // 4, ["rename"])
    b.print_table()
    b.codecs()


if __name__ == "__main__":
    main()
