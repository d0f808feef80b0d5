#!/usr/bin/env python3
"""Times the main jobs of VornMSX2 against the floor on synthetic collections.

Run through bench/collection_bench.sh, which builds the programs. Arguments:

    collection_bench.py SCRATCH VORN FLOOR CODEC_BENCH [--runs N] [--images N]
                        [--seed N] [--known SHARE] [--rar-pack PROGRAM]
                        [--rar-corpus DIR]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
GROUP = 25  # members per archive in the second RAR comparison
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

    def median(self, label, argv, cwd, prepare=None, after=None, runs=None):
        times, peaks = [], []
        for i in range((runs or self.a.runs) + 1):  # the first run warms the cache and is dropped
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
        path = os.path.join(self.a.scratch, "%s-%d-%d-k%02d" % (kind, count, self.a.seed, round(self.a.known * 100)))
        stamp = os.path.join(path, ".complete")
        if not os.path.exists(stamp):
            cmd = [sys.executable, os.path.join(HERE, "make_collection.py"), path, kind, str(count), str(self.a.seed),
                   "--known", str(self.a.known)]
            if self.a.rar_pack:
                cmd += ["--rar-pack", self.a.rar_pack]
            if self.a.rar_corpus:
                cmd += ["--rar-corpus", self.a.rar_corpus]
            subprocess.run(cmd, check=True)
            open(stamp, "w").close()
        return path

    def measure_fixed(self, modes):
        empty = os.path.join(self.a.scratch, "empty")
        os.makedirs(empty, exist_ok=True)
        self.fixed = {}
        for mode in modes:
            self.fixed[mode], _ = self.median("empty-" + mode, [self.vorn, mode], empty,
                                              after=lambda cwd: clean_reports(cwd, self.bindir), runs=self.a.runs * 3)

    def measure(self, kind, count, modes, runs=None):
        root = self.collection(kind, count)
        files, size = tree_stats(root)
        files -= 1  # the stamp
        floor_t, floor_m = self.median("floor-%s-%d" % (kind, count), [self.a.floor], root, runs=runs)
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

                t, m = self.median(label, [self.vorn, mode], work, prepare=fresh, runs=runs)
                shutil.rmtree(work)
            else:
                t, m = self.median(label, [self.vorn, mode], root,
                                   after=lambda cwd: clean_reports(cwd, self.bindir), runs=runs)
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
        # A run costs a fixed start (program start, record files written
        # and synced) plus a part per file; the part per file is compared.
        for kind, mode in (("plain", "scand"), ("mixed", "scand"), ("mixed", "listd"), ("flat", "rename")):
            rows = sorted((r for r in self.rows if r[0] == kind and r[2] == mode), key=lambda r: r[1])
            if len(rows) < 2:
                continue
            small, big = rows[0], rows[-1]
            fixed = self.fixed[mode]
            ratio = ((big[5] - fixed) / big[3]) / ((small[5] - fixed) / small[3])
            # The floor's own ratio on the same two collections: what the
            # machine gives for a pure read of ten times the files.
            floor_ratio = (big[7] / big[3]) / (small[7] / small[3])
            print("%-6s %-7s fixed %.3f s; time per file beyond it, full / tenth: %.2f (floor: %.2f; linear: about 1)" %
                  (kind, mode, fixed, ratio, floor_ratio))

    def codecs(self):
        root = self.collection("mixed", self.a.images)
        zips, gzs = [], []
        for d, _, names in os.walk(root):
            for nm in sorted(names):
                p = os.path.join(d, nm)
                if nm.endswith(".zip"):
                    zips.append(p)
                elif nm.endswith(".gz"):
                    gzs.append(p)
        # Deflated members only: gzip -dc reads a one-member ZIP as well.
        deflated = [p for p in zips if open(p, "rb").read(10)[8] == 8]
        print()
        print("%-32s %9s %9s %8s" % ("decoder, same data", "MB out", "median s", "MB/s"))
        self.codec_pair("inflate, deflated ZIP", [self.a.codec, "zip"] + deflated,
                        "gzip -dc, deflated ZIP", ["gzip", "-dc"] + deflated)
        self.codec_pair("inflate, gzip files", [self.a.codec, "gz"] + gzs,
                        "gzip -dc, gzip files", ["gzip", "-dc"] + gzs)
        if self.a.rar_pack:
            self.rar_codecs()

    def rar_codecs(self):
        plain = self.collection("plain", self.a.images)
        roms = sorted(os.path.join(d, n) for d, _, names in os.walk(plain) for n in names if n.endswith(".rom"))
        roms = roms[:len(roms) // 5]
        # The same images twice: in one archive, and in archives of 25.
        # Extracting a member walks the headers before it, so the one
        # archive costs ours a walk per member; unar starts a process per
        # archive, about 50 ms, which is measured and taken off.
        big = os.path.join(self.a.scratch, "codec-%d.rar" % self.a.images)
        groups = [os.path.join(self.a.scratch, "codec-%d-%03d.rar" % (self.a.images, i))
                  for i in range((len(roms) + GROUP - 1) // GROUP)]
        tiny = os.path.join(self.a.scratch, "codec-tiny.rar")
        if not os.path.exists(big):
            subprocess.run([self.a.rar_pack, big] + roms, check=True)
            for i, g in enumerate(groups):
                subprocess.run([self.a.rar_pack, g] + roms[i * GROUP:(i + 1) * GROUP], check=True)
            small = [r for r in roms if os.path.getsize(r) == 16384][:1]
            subprocess.run([self.a.rar_pack, tiny] + small, check=True)
        # unar writes to memory where it can, as ours keeps the members in memory.
        outdir = os.path.join("/dev/shm" if os.path.isdir("/dev/shm") else self.a.scratch, "vorn-unar-out")
        unar = ["unar", "-q", "-f", "-o", outdir]
        start, _ = self.median("unar-start", unar + [tiny], self.a.scratch, runs=self.a.runs * 3)
        each = ["sh", "-c", 'for f; do unar -q -f -o "$0" "$f" >/dev/null || exit 1; done', outdir]
        self.codec_pair("RAR decode, one archive", [self.a.codec, "rar", big],
                        "unar, one archive", unar + [big], unpacked=lambda: tree_stats(outdir)[1])
        shutil.rmtree(outdir, ignore_errors=True)
        self.codec_pair("RAR decode, %d archives" % len(groups), [self.a.codec, "rar"] + groups,
                        "unar, %d archives" % len(groups), each + groups, unpacked=lambda: tree_stats(outdir)[1],
                        theirs_start=start * len(groups))
        shutil.rmtree(outdir, ignore_errors=True)

    def codec_pair(self, ours_label, ours, theirs_label, theirs, unpacked=None, theirs_start=0.0):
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
        rows = [(ours_label, t1, produced), (theirs_label, t2, theirs_bytes)]
        if theirs_start:
            rows.append(("  start-up (%.3f s) taken off" % theirs_start, t2 - theirs_start, theirs_bytes))
        for label, t, n in rows:
            print("%-32s %9.1f %9.3f %8.0f" % (label, n / 1e6, t, n / 1e6 / t))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("scratch")
    ap.add_argument("vorn")
    ap.add_argument("floor")
    ap.add_argument("codec")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--images", type=int, default=6000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--known", type=float, default=0.8, help="share of images in the catalogue")
    ap.add_argument("--rar-corpus")
    ap.add_argument("--rar-pack")
    a = ap.parse_args()
    b = Bench(a)
    b.measure_fixed(["scand", "listd", "rename"])
    # The small runs are short: more of them, for a steadier median.
    for count, runs in ((a.images, a.runs), (a.images // 10, a.runs * 3)):
        b.measure("plain", count, ["scand"], runs)
        b.measure("mixed", count, ["scand", "listd"], runs)
        b.measure("flat", count // 4, ["rename"], runs)
    print("\nimages %d and %d, seed %d, %.0f %% of the images in the catalogue, median of %d and %d runs" %
          (a.images, a.images // 10, a.seed, a.known * 100, a.runs, a.runs * 3))
    b.print_table()
    b.codecs()


if __name__ == "__main__":
    main()
