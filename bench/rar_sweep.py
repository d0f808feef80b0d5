#!/usr/bin/env python3
"""RAR scan against unar over a sweep of member counts, solid and not: one
archive of N images of 16 KiB (made by the test packer, bench/rar_pack.cpp),
`VornMSX2 scan` in a directory holding only it, against `unar` extracting it
(to /dev/shm where there is one). Both run as processes, start-up included,
in paired rounds; after every run the program's scan listing and the images
unar wrote must hold exactly the CRCs of the images packed.

    bench/rar_sweep.sh [SCRATCH] [--build DIR] [--results FILE] [--quick] [--rounds N]
                       [--counts 1000,2000,4000] [--solid-counts 100,400,2000] [--limit SECONDS]

SCRATCH defaults to /tmp/vorn-bench-rar; the build is found as
bench/benchlib.py says. collection_bench.sh runs the same sweep.
"""
import argparse
import os
import random
import shutil
import subprocess
import zlib

import benchlib as B


class Sweep:
    def __init__(self, a, limit=120):
        self.a = a
        self.limit = limit
        self.rows = []
        self.outdir = B.output_dir("sweep-out")

    def archive(self, count, solid):
        """The archive of count images and the CRCs packed in it."""
        import make_collection
        d = os.path.join(self.a.scratch, "sweep-%s-%d" % ("solid" if solid else "plain", count))
        archive = os.path.join(d, "members.rar")
        crcs_path = os.path.join(self.a.scratch, "sweep-%s-%d.crcs" % ("solid" if solid else "plain", count))
        if not os.path.exists(crcs_path):
            src = os.path.join(self.a.scratch, "sweep-src-%d" % count)
            shutil.rmtree(src, ignore_errors=True)
            shutil.rmtree(d, ignore_errors=True)
            os.makedirs(src)
            os.makedirs(d)
            rng = random.Random(count)
            names, crcs = [], []
            for i in range(count):
                data = make_collection.image_bytes(rng, 16384, True)
                names.append(os.path.join(src, "m%05d.rom" % i))
                crcs.append("%08x" % zlib.crc32(data))
                with open(names[-1], "wb") as f:
                    f.write(data)
            B.check_call([self.a.bin["rar_pack"]] + (["--solid"] if solid else []) + [archive] + names,
                         os.path.join(self.a.logdir, "rar_pack.log"), what="packing %d members" % count)
            shutil.rmtree(src)
            with open(crcs_path, "w") as f:
                f.write("\n".join(crcs) + "\n")
        return d, archive, open(crcs_path).read().split()

    def run(self, counts, solid):
        form = "solid" if solid else "not solid"
        over = False
        for count in counts:
            if over:
                self.rows.append((form, count, None, None, None))
                continue
            d, archive, crcs = self.archive(count, solid)
            ours = [self.a.vorn, "scan"]
            # One run first, bounded: a reader that is quadratic in its
            # members would hold the whole benchmark up.
            try:
                subprocess.run(ours, cwd=d, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=self.a.env,
                               timeout=self.limit)
            except subprocess.TimeoutExpired:
                B.say("bench: %s %d members: one scan took over %d s; the larger counts are not timed"
                      % (form, count, self.limit))
                over = True
                self.rows.append((form, count, None, None, None))
                continue
            self.clean(d)
            unar = ["sh", "-c", 'rm -rf "$0" && exec unar -q -f -o "$0" "$1"', self.outdir, archive]
            label = "%s archive of %d members" % (form, count)
            got = B.paired([B.Program("ours", ours, d, env=self.a.env, after=self.ours_check(label, crcs)),
                            B.Program("unar", unar, d, after=self.unar_check(label, crcs))],
                           self.a.rounds, self.a.logdir)
            self.rows.append((form, count, B.median(got, "ours"), B.median(got, "unar"), B.ratio(got, "ours", "unar")))
        shutil.rmtree(self.outdir, ignore_errors=True)

    def clean(self, d):
        for n in os.listdir(d):
            if n.endswith(".txt"):
                os.remove(os.path.join(d, n))
        db = os.path.join(self.a.home, "VornMSX2.db")
        if os.path.exists(db):
            os.remove(db)

    def ours_check(self, label, crcs):
        def after(cwd, _round, _log):
            B.same_crcs("the scan listing of the " + label, B.listing_crcs(os.path.join(cwd, "MSX2Scan.txt")),
                        "the images packed", crcs)
            self.clean(cwd)
        return after

    def unar_check(self, label, crcs):
        def after(_cwd, _round, _log):
            B.same_crcs("the images unar extracted from the " + label, B.tree_crcs(self.outdir, True),
                        "the images packed", crcs)
        return after

    def table(self):
        if not self.rows:
            return []
        lines = ["| RAR 2.0 archive | members | VornMSX2 scan s | unar s | ratio |", "|---|---:|---:|---:|---:|"]
        for form, count, ours, theirs, ratio in self.rows:
            if ours is None:
                lines.append("| %s | %d | over %d s (not timed) | | |" % (form, count, self.limit))
            else:
                lines.append("| %s | %d | %.3f | %.3f | %.2f |" % (form, count, ours, theirs, ratio))
        for form in ("not solid", "solid"):
            rows = [r for r in self.rows if r[0] == form and r[2] is not None]
            if len(rows) >= 2:
                lines.append("")
                lines.append("%s: %d members take %.2f× the time of %d (linear: %.1f×)" %
                             (form, rows[-1][1], rows[-1][2] / rows[0][2], rows[0][1], rows[-1][1] / rows[0][1]))
        return lines


def counts(text):
    return [int(c) for c in text.split(",") if c]


def main():
    ap = argparse.ArgumentParser(description="RAR scan against unar over member counts")
    B.add_common_options(ap, "/tmp/vorn-bench-rar")
    ap.add_argument("--counts", type=counts, help="members of the not solid archives (default 1000,2000,4000)")
    ap.add_argument("--solid-counts", type=counts, help="members of the solid archives (default 100,400,2000)")
    ap.add_argument("--limit", type=int, default=120, help="seconds one scan may take before the rest is skipped")
    a = ap.parse_args()
    B.need_tool("unar", "it is the other side of the comparison (Debian: unar)")
    B.setup(a, 5, 2, ["rar_pack"])
    sweep = Sweep(a, a.limit)
    sweep.run(a.counts or ([50, 100] if a.quick else [1000, 2000, 4000]), False)
    sweep.run(a.solid_counts or ([20, 40] if a.quick else [100, 400, 2000]), True)
    lines = sweep.table()
    B.say("\n".join(lines))
    B.write_results(a.results, "RAR sweep", "rar_sweep.sh", lines)


if __name__ == "__main__":
    main()
