#!/usr/bin/env python3
"""Times the main jobs of VornMSX2 against their floors on synthetic collections.

    bench/collection_bench.sh [SCRATCH] [--build DIR] [--results FILE] [--quick]
                              [--rounds N] [--images N] [--seed N] [--known SHARE]
                              [--rar-corpus DIR] [--threads N] [--delay-ms MS]
                              [--rar-sweep 1000,2000,4000] [--rar-sweep-solid 100,400,2000]
                              [--no-codecs] [--no-slow-fs] [--only small,zip,...] [--many N]

SCRATCH (default /tmp/vorn-bench) holds the collections (made on first use,
about 1.5 GB), the helper programs, the logs and the program's record. The
program measured is the README's build (see bench/benchlib.py: --build DIR,
$VORN_BUILD_DIR, build/ in the clone, else a Release build of its own under
SCRATCH/build). The tables go to the console, and to --results FILE when
given. RAR archives of --rar-corpus DIR, else $VORN_RAR_CORPUS, else
../shared/corpus/rar beside the clone, are copied into the mixed collections.

Every program measured on one collection runs once per round, in an order
that turns from round to round; a ratio is the median of the ratios within
the rounds. Every run is checked: a scan's listing must hold exactly the
CRCs of the images the floor found (for RAR members, the ones the collection
was made with), a list run's Have list exactly the catalogue entries among
them, a rename must keep every file of the tree, and the attempts floors
must make the traced calls with the traced outcomes. The floors:

  floor-z             read every file, zlib's crc32 over it (bench/floor.c -z)
  floor-1             the same with libdeflate_crc32, one thread
  floor-N             the same with N threads (--threads, default the cores, at most 16)
  floor-inflate       read, inflate every ZIP and gzip member with zlib, crc32
                      of every member (RAR archives: of the file)
  floor-inflate-fast  the same with libdeflate and the program's CRC-32; a gzip
                      member's CRC is the one libdeflate_gzip_decompress checked
  floor-attempts      exactly the move attempts and directory creations a
                      traced rename run made, and nothing else (bench/rename_replay.c)
  floor-read-attempts floor-1's reads, then the same attempts
  floor-gunzip-attempts floor-1's reads, but every gzip member unpacked
                      (libdeflate) as a rename must to know it, then the same
                      attempts; ZIP and RAR files are only read and CRC'd, as a
                      rename takes their stored CRCs where the catalogue knows them

The program runs as scand-1 (VORNMSX2_THREADS=1) and scand (its default).
Collections: "small" (5,000 images of 32 KiB), "plain" and "mixed" (the
--images count and a tenth of it; mixed holds plain files, ZIP, gzip and
RAR), "flat" (a quarter, in one directory, renamed), "zip" and "gzip" (the
deflated ZIP files and the gzip files of the mixed one), "dups" (16 KiB
images whose CRCs go round the catalogue: a rename run that is mostly move
attempts), and "slow-fs": 400 images of 32 KiB read through bench/slowfs.py,
a FUSE pass-through that waits --delay-ms (2) in every open and read
(skipped, with a message, where FUSE cannot be mounted). With --only many:
the peak memory of one scand over --many names (hard links to the small
images), 29 a directory and all in one directory.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import time

import benchlib as B
import rar_sweep

REPORT_FILES = ("MSX2Scan.txt", "MSX2Have.txt", "MSX2Miss.txt", "RIZ2IviveG.txt", "RIZ2IviveL.txt", "MSX2Dupes.txt",
                "MSX2Msgs.txt", "MSX2Log.txt", "Vorn_ZIP.txt", "Vorn_RAR.txt", "Vorn_7Z.txt")
ARCHIVE_KINDS = ("mixed", "zip", "gzip")
# What --only picks from.
PARTS = ("small", "plain", "mixed", "flat", "zip", "gzip", "dups", "slow-fs", "rar-sweep", "codecs", "many")


def unescape(text):
    """Bytes of a string strace printed with -xx (hex escapes, or plain)."""
    return re.sub(rb"\\x([0-9a-f]{2})", lambda m: bytes([int(m.group(1), 16)]), text.encode("latin-1"))


def attempts_of(trace, cwd):
    """The move attempts of a trace as rename_replay reads them, with each
    path relative to cwd, and how many succeeded. Paths outside cwd (the
    program's reports in its home) are left out."""
    base = os.fsencode(cwd)
    string = r'"((?:\\x[0-9a-f]{2})*)"'
    place = r'((?:AT_FDCWD|\d+)(?:<[^>]*>)?)'
    forms = (("N", re.compile(r"renameat2\(%s, %s, %s, %s, RENAME_NOREPLACE\)" % (place, string, place, string))),
             ("L", re.compile(r"linkat\(%s, %s, %s, %s, 0\)" % (place, string, place, string))),
             ("L", re.compile(r"link\(()%s, ()%s\)" % (string, string))),
             ("U", re.compile(r"unlinkat\(%s, %s, 0\)" % (place, string))),
             ("U", re.compile(r"unlink\(()%s\)" % string)),
             ("D", re.compile(r"mkdirat\(%s, %s, " % (place, string))),
             ("D", re.compile(r"mkdir\(()%s, " % string)))
    records = []
    succeeded = 0
    for line in open(trace, encoding="latin-1"):
        for kind, form in forms:
            m = form.search(line)
            if not m:
                continue
            groups = m.groups()
            names = []
            for at, name in zip(groups[0::2], groups[1::2]):
                name = unescape(name)
                if "<" in at:
                    name = os.path.join(unescape(at[at.index("<") + 1:-1]), name)
                if name.startswith(b"/"):
                    name = os.path.relpath(name, base)
                names.append(name)
            if not any(n.startswith(b"..") or n.startswith(b"/") for n in names):
                records.append(kind.encode() + b"\0" + b"".join(n + b"\0" for n in names))
                succeeded += line.rstrip().endswith("= 0")
            break
    return records, succeeded


def clean_reports(root, home):
    for n in REPORT_FILES:
        p = os.path.join(root, n)
        if os.path.lexists(p):
            os.remove(p)
    db = os.path.join(home, "VornMSX2.db")
    if os.path.exists(db):
        os.remove(db)


def tree_files(root):
    """The regular files below root that are not the program's reports, as
    (device, inode) pairs: with hard-linked trees, a file kept is an inode kept."""
    out = []
    for d, _, names in os.walk(root):
        for n in names:
            if d == root and (n in REPORT_FILES or n.startswith(".")):
                continue
            st = os.lstat(os.path.join(d, n))
            out.append("%d:%d" % (st.st_dev, st.st_ino))
    return out


class Bench:
    def __init__(self, a):
        self.a = a
        self.rows, self.notes, self.targets = [], [], []
        self.fixed = {}
        self.work = []

    # ---- collections ---------------------------------------------------------

    def collection(self, kind, count):
        a = self.a
        path = os.path.join(a.scratch, "%s-%d-%d-k%02d" % (kind, count, a.seed, round(a.known * 100)))
        stamp = os.path.join(path, ".complete")
        if not os.path.exists(stamp):
            cmd = [sys.executable, os.path.join(B.HERE, "make_collection.py"), path, kind, str(count), str(a.seed),
                   "--known", str(a.known), "--rar-pack", a.bin["rar_pack"]]
            if a.rar_corpus:
                cmd += ["--rar-corpus", a.rar_corpus]
            B.check_call(cmd, os.path.join(a.logdir, "make-%s-%d.log" % (kind, count)), what="making the %s "
                         "collection of %d" % (kind, count))
            open(stamp, "w").close()
        return path

    def subset(self, name, count, keep):
        """The files of the mixed collection that keep() takes, hard-linked
        into one directory; with the .rar-images lines they need."""
        mixed = self.collection("mixed", count)
        path = os.path.join(self.a.scratch, "%s-of-%s" % (name, os.path.basename(mixed)))
        if not os.path.exists(os.path.join(path, ".complete")):
            shutil.rmtree(path, ignore_errors=True)
            os.makedirs(path)
            for d, _, names in os.walk(mixed):
                for nm in sorted(names):
                    p = os.path.join(d, nm)
                    if not nm.startswith(".") and keep(nm, p):
                        os.link(p, os.path.join(path, nm))
            open(os.path.join(path, ".rar-images"), "w").close()
            open(os.path.join(path, ".complete"), "w").close()
        return path

    def dups_collection(self, count):
        path = os.path.join(self.a.scratch, "dups-%d" % count)
        if not os.path.exists(os.path.join(path, ".complete")):
            import make_collection
            import random
            shutil.rmtree(path, ignore_errors=True)
            os.makedirs(path)
            crcs = make_collection.catalogue_crcs()
            rng = random.Random(count)
            for i in range(count):
                body = make_collection.image_bytes(rng, 16384 - 4, True)
                with open(os.path.join(path, "img%05d.rom" % i), "wb") as f:
                    f.write(make_collection.force_crc(body, crcs[i % len(crcs)]))
            open(os.path.join(path, ".complete"), "w").close()
        return path

    def fresh_tree(self, src, label):
        dst = os.path.join(self.a.scratch, "work-" + label)
        self.work.append(dst)  # removed after the rounds

        def fresh():
            if os.path.exists(dst):
                shutil.rmtree(dst)
            # Hard links: a fresh tree whose files the cache already holds.
            B.check_call(["cp", "-al", src, dst], os.path.join(self.a.logdir, "cp.log"))
            clean_reports(dst, self.a.home)
            return dst
        return fresh

    # ---- the reference and the checks ------------------------------------------

    def expected_crcs(self, kind, root):
        """The CRCs a scan of root must list: the images a floor finds, and
        the images of the RAR files (which no floor decodes) as the
        collection was made."""
        log = os.path.join(self.a.logdir, "reference.out")
        floor = [self.a.bin["floor"]] if kind not in ARCHIVE_KINDS else [self.a.bin["inflate_floor"], "fast"]
        B.run_timed(floor, root, log)
        crcs = B.floor_crcs(log)
        rars = [l[len("# rar "):] for l in open(log).read().split("\n") if l.startswith("# rar ")]
        listed = {}
        manifest = os.path.join(root, ".rar-images")
        if os.path.exists(manifest):
            for line in open(manifest):
                path, crc = line.split()
                listed.setdefault(path, []).append(crc)
        for path in rars:
            crcs += listed.get(path, [])
        return crcs

    def scan_check(self, label, root, expected):
        """After a scan: its listing holds exactly the expected CRCs."""
        def after(cwd, _round, _log):
            B.same_crcs("the scan listing of %s (%s)" % (label, root), B.listing_crcs(os.path.join(cwd, "MSX2Scan.txt")),
                        "the floor", expected)
            clean_reports(cwd, self.a.home)
        return after

    def have_check(self, label, root, expected):
        """After a list run: the Have list names exactly the catalogue
        entries whose CRCs the floor found."""
        import make_collection
        found = set(expected)
        want = [name for crc, name in make_collection.catalogue_entries() if "%08x" % crc in found]

        def after(cwd, _round, _log):
            path = os.path.join(cwd, "MSX2Have.txt")
            lines = open(path, encoding="latin-1").read().split("\n") if os.path.exists(path) else []
            have = [l.rstrip("\r") for l in lines[2:] if l.strip()]
            B.same_crcs("the Have list of %s (%s)" % (label, root), have, "the catalogue entries the floor found", want)
            clean_reports(cwd, self.a.home)
        return after

    def floor_check(self, label, expected):
        def after(_cwd, _round, log):
            B.same_crcs("%s on %s" % (os.path.basename(log)[:-4], label), B.floor_crcs(log), "the reference floor",
                        expected)
        return after

    def kept_check(self, label, before):
        """After a rename: every file of the tree is still there, once."""
        def after(cwd, _round, _log):
            B.same_crcs("the files after rename on %s" % label, tree_files(cwd), "the files before", before)
        return after

    def attempts_check(self, label, made, succeeded):
        def after(_cwd, _round, log):
            last = [l for l in open(log).read().split("\n") if l.startswith("# ")]
            seen = [int(x) for x in last[-1].split()[1:]] if last else []
            if seen != [made, succeeded]:
                B.fail("%s on %s: %s calls (succeeded, made), the traced run: %d of %d; see %s"
                       % (os.path.basename(log)[:-4], label, seen, succeeded, made, log))
        return after

    def trace_attempts(self, root, label):
        """The move attempts of one rename run on a fresh copy of root, as
        rename_replay reads them: (path, attempts, succeeded)."""
        fresh = self.fresh_tree(root, label + "-trace")
        cwd = fresh()
        trace = os.path.join(self.a.logdir, label + ".strace")
        B.check_call(["strace", "-f", "-qq", "-y", "-xx", "-s", "65535", "-o", trace, "-e",
                      "trace=renameat2,link,linkat,unlink,unlinkat,mkdir,mkdirat", self.a.vorn, "rename"],
                     os.path.join(self.a.logdir, label + "-trace.out"), cwd=cwd, env=self.a.env,
                     what="tracing a rename run on " + root)
        records, succeeded = attempts_of(trace, os.path.realpath(cwd))
        shutil.rmtree(cwd)
        if not records:
            B.fail("the traced rename run on %s made no move attempt: the trace %s does not match the forms of "
                   "bench/collection_bench.py" % (root, trace))
        path = os.path.join(self.a.scratch, label + ".attempts")
        with open(path, "wb") as f:
            f.write(b"".join(records))
        return path, len(records), succeeded

    # ---- measuring -------------------------------------------------------------

    def vorn(self, mode, threads=None):
        env = dict(self.a.env)
        if threads:
            env["VORNMSX2_THREADS"] = str(threads)
        return [self.a.vorn, mode], env

    def scans(self, label, root, expected):
        """scand-1 and scand, checked against the expected CRCs."""
        out = []
        for name, threads in (("scand-1", 1), ("scand", None)):
            argv, env = self.vorn("scand", threads)
            out.append(B.Program(name, argv, root, after=self.scan_check(label, root, expected), env=env))
        return out

    def crc_floors(self, label, root, expected, zlib_too=True):
        f = self.a.bin["floor"]
        out = [B.Program("floor-z", [f, "-z"], root)] if zlib_too else []
        out += [B.Program("floor-1", [f], root), B.Program("floor-N", [f, "-j", str(self.a.threads)], root)]
        for p in out:
            p.after = self.floor_check(label, expected)
        return out

    def measure(self, kind, count, root=None, label=None, rounds=None):
        a = self.a
        root = root or self.collection(kind, count)
        label = label or "%s %d" % (kind, count)
        clean_reports(root, a.home)  # a stopped run may have left its reports
        files, size = tree_stats(root)
        expected = self.expected_crcs(kind, root) if kind not in ("flat", "dups") else None
        refs = {}
        if kind in ("small", "plain", "slow-fs"):
            programs = self.crc_floors(label, root, expected, zlib_too=kind == "plain") + self.scans(label, root, expected)
            refs = {"scand-1": ("floor-1", "floor-z"), "scand": ("floor-N", "floor-1")}
        elif kind in ("flat", "dups"):
            programs = self.rename_programs(kind, count, root, label)
            refs = {"rename": ("floor-attempts", "floor-read-attempts", "floor-gunzip-attempts")}
        else:
            fl = a.bin["inflate_floor"]
            programs = [B.Program("floor-inflate", [fl, "zlib"], root), B.Program("floor-inflate-fast", [fl, "fast"], root)]
            argv, env = self.vorn("scand")
            programs.append(B.Program("scand", argv, root, after=self.scan_check(label, root, expected), env=env))
            refs = {"scand": ("floor-inflate-fast", "floor-inflate")}
            if kind == "mixed":
                argv, env = self.vorn("listd")
                programs.append(B.Program("listd", argv, root, after=self.have_check(label, root, expected), env=env))
                refs["listd"] = refs["scand"]
        got = B.paired(programs, rounds or a.rounds, a.logdir)
        for p in programs:
            ref = refs.get(p.name, (None, None))
            self.rows.append({"kind": kind, "count": count, "label": label, "mode": p.name, "files": files,
                              "size": size, "t": B.median(got, p.name), "times": got[p.name][0], "peak": got[p.name][1],
                              "ratios": [(B.ratio(got, p.name, r), r) for r in ref if r in got]})
        while self.work:
            shutil.rmtree(self.work.pop(), ignore_errors=True)

    def rename_programs(self, kind, count, root, label):
        a = self.a
        made_path, made, succeeded = self.trace_attempts(root, "attempts-%s-%d" % (kind, count))
        self.notes.append("%s: %d move attempts and directory creations (%d succeeded) replayed by the attempts "
                          "floors" % (label, made, succeeded))
        before = tree_files(root)
        # Hard-linked fresh trees keep the inodes of root.
        programs = [B.Program("floor-attempts", [a.bin["rename_replay"], made_path],
                              prepare=self.fresh_tree(root, "replay-%d" % count)),
                    B.Program("floor-read-attempts", [a.bin["floor"], made_path],
                              prepare=self.fresh_tree(root, "read-replay-%d" % count)),
                    B.Program("floor-gunzip-attempts", [a.bin["inflate_floor"], "gzip-only", made_path],
                              prepare=self.fresh_tree(root, "gunzip-replay-%d" % count))]
        for p in programs:
            p.after = self.attempts_check(label, made, succeeded)
        argv, env = self.vorn("rename")
        programs.append(B.Program("rename", argv, prepare=self.fresh_tree(root, "rename-%s-%d" % (kind, count)),
                                  after=self.kept_check(label, before), env=env))
        return programs

    def measure_fixed(self, modes):
        empty = os.path.join(self.a.scratch, "empty")
        os.makedirs(empty, exist_ok=True)
        for mode in modes:
            argv, env = self.vorn(mode)
            got = B.paired([B.Program(mode, argv, empty, env=env,
                                      after=lambda cwd, r, l: clean_reports(cwd, self.a.home))],
                           self.a.rounds * 3, self.a.logdir)
            self.fixed[mode] = B.median(got, mode)

    def slow_fs(self, count):
        """The small images through a FUSE pass-through that waits in every
        open and read."""
        a = self.a
        why = fuse_unavailable()
        if why:
            B.say("bench: slow file system skipped: %s" % why)
            self.notes.append("slow file system: skipped (%s)" % why)
            return
        src = self.collection("small", count)
        mnt = os.path.join(a.scratch, "slow-fs")
        unmount(mnt, lazy=True)  # a mount left by a run that was killed
        os.makedirs(mnt, exist_ok=True)
        log = open(os.path.join(a.logdir, "slowfs.log"), "wb")
        daemon = subprocess.Popen([debian_python(), os.path.join(B.HERE, "slowfs.py"), src, mnt, "--delay-ms",
                                   str(a.delay_ms)], stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        try:
            for _ in range(100):
                if os.path.ismount(mnt) or daemon.poll() is not None:
                    break
                time.sleep(0.05)
            if not os.path.ismount(mnt):
                B.fail("bench/slowfs.py did not mount %s:\n%s" % (mnt, B.tail(log.name)))
            self.measure("slow-fs", count, root=mnt, label="slow-fs %d (%g ms a call)" % (count, a.delay_ms))
        finally:
            # A program stopped half way may still hold a file there for a moment.
            for _ in range(25):
                if unmount(mnt):
                    break
                time.sleep(0.2)
            else:
                unmount(mnt, lazy=True)
            try:
                daemon.wait(timeout=10)
            except subprocess.TimeoutExpired:
                daemon.kill()
                daemon.wait()
            log.close()

    def many(self, count):
        """Peak memory and time of one scand over `count` names, hard links to
        the small images: 29 a directory, and all in one directory."""
        src = self.collection("small", self.a.small)
        images = sorted(os.path.join(d, n) for d, _, ns in os.walk(src) for n in ns if n.endswith(".rom"))
        for shape in ("nested", "one-directory"):
            root = os.path.join(self.a.scratch, "many-%s-%d" % (shape, count))
            if not os.path.exists(os.path.join(root, ".complete")):
                shutil.rmtree(root, ignore_errors=True)
                for i in range(count):
                    d = os.path.join(root, "d%03d" % (i // 29000), "s%04d" % (i // 29)) if shape == "nested" \
                        else os.path.join(root, "roms")
                    if i == 0 or (shape == "nested" and i % 29 == 0):
                        os.makedirs(d, exist_ok=True)
                    os.link(images[i % len(images)], os.path.join(d, "img%07d.rom" % i))
                open(os.path.join(root, ".complete"), "w").close()
            argv, env = self.vorn("scand")
            wall, peak = B.run_timed(argv, root, os.path.join(self.a.logdir, "many.out"), env)
            clean_reports(root, self.a.home)
            self.rows.append({"kind": "many", "count": count, "label": "%s %d" % (shape, count), "mode": "scand",
                              "files": count, "size": count * 32768, "t": wall, "times": [wall], "peak": peak,
                              "ratios": []})

    # ---- output ----------------------------------------------------------------

    def table(self):
        lines = ["| collection | program | files | MB | median s | MB/s | files/s | peak MiB | × floors |",
                 "|---|---|---:|---:|---:|---:|---:|---:|---|"]
        for r in self.rows:
            x = ", ".join("%.2f (%s)" % (v, ref) for v, ref in r["ratios"] if v is not None)
            lines.append("| %s | %s | %d | %.1f | %.3f | %.0f | %.0f | %.1f | %s |" %
                         (r["label"], r["mode"], r["files"], r["size"] / 1e6, r["t"], r["size"] / 1e6 / r["t"],
                          r["files"] / r["t"], r["peak"] / 1024.0, x))
        return lines

    def find(self, kind, count, mode):
        for r in self.rows:
            if r["kind"] == kind and r["count"] == count and r["mode"] == mode:
                return r
        return None

    def ratio_of(self, kind, count, mode, ref):
        r = self.find(kind, count, mode)
        for v, name in (r["ratios"] if r else []):
            if name == ref:
                return v
        return None

    def spread(self, kind, count, mode, ref):
        """The lowest and highest ratio of mode to ref within the rounds."""
        a, b = self.find(kind, count, mode), self.find(kind, count, ref)
        if not a or not b:
            return None
        ratios = [x / y for x, y in zip(a["times"], b["times"])]
        return min(ratios), max(ratios)

    def target(self, text, value, limit, at_least=False, spread=None):
        if value is None:
            self.targets.append("%-58s not measured" % text)
            return
        met = value >= limit if at_least else value <= limit
        within = " (rounds %.2f-%.2f)" % spread if spread else ""
        self.targets.append("%-58s %6.2f  %s%s" % (text, value, "met" if met else "NOT MET", within))

    def check_targets(self):
        a = self.a
        for text, kind, count, mode, ref in (
                ("small scand-1 × floor-1 (≤ 1.1)", "small", a.small, "scand-1", "floor-1"),
                ("small scand × floor-N (≤ 1.5)", "small", a.small, "scand", "floor-N"),
                ("gzip scand × floor-inflate-fast (≤ 1.1)", "gzip", a.images, "scand", "floor-inflate-fast"),
                ("zip scand × floor-inflate-fast (≤ 1.1)", "zip", a.images, "scand", "floor-inflate-fast"),
                ("flat rename × floor-read-attempts (≤ 1.5)", "flat", a.images // 4, "rename", "floor-read-attempts"),
                ("flat rename × floor-gunzip-attempts (≤ 1.5)", "flat", a.images // 4, "rename",
                 "floor-gunzip-attempts")):
            self.target(text, self.ratio_of(kind, count, mode, ref), 1.5 if "1.5" in text else 1.1,
                        spread=self.spread(kind, count, mode, ref))
        slow1, slow = self.find("slow-fs", a.slow, "scand-1"), self.find("slow-fs", a.slow, "scand")
        faster = None
        if slow1 and slow:
            import statistics
            faster = statistics.median(x / y for x, y in zip(slow1["times"], slow["times"]))
        spread = self.spread("slow-fs", a.slow, "scand-1", "scand")
        self.target("slow-fs scand-1 / scand (≥ 5)", faster, 5, at_least=True, spread=spread)
        peaks = [r["peak"] for r in self.rows if not r["mode"].startswith("floor")]
        self.target("peak memory of the program, MiB (< 64)", max(peaks) / 1024.0 if peaks else None, 64)

    def linearity(self):
        out = []
        # A run costs a fixed start plus a part per file; the part per file is compared.
        for kind, mode, floor in (("plain", "scand", "floor-1"), ("mixed", "scand", "floor-inflate-fast"),
                                  ("mixed", "listd", "floor-inflate-fast"), ("flat", "rename", "floor-read-attempts")):
            rows = sorted((r for r in self.rows if r["kind"] == kind and r["mode"] == mode), key=lambda r: r["count"])
            floors = sorted((r for r in self.rows if r["kind"] == kind and r["mode"] == floor), key=lambda r: r["count"])
            if len(rows) < 2 or len(floors) < 2 or mode not in self.fixed or rows[0]["t"] <= self.fixed[mode]:
                continue
            small, big = rows[0], rows[-1]
            fixed = self.fixed[mode]
            per = ((big["t"] - fixed) / big["files"]) / ((small["t"] - fixed) / small["files"])
            floor_per = (floors[-1]["t"] / floors[-1]["files"]) / (floors[0]["t"] / floors[0]["files"])
            out.append("%s %s: fixed %.3f s; time per file beyond it, full / tenth: %.2f (%s: %.2f; linear: about 1)"
                       % (kind, mode, fixed, per, floor, floor_per))
        return out


def tree_stats(root):
    files = size = 0
    for d, _, names in os.walk(root):
        for n in names:
            if not n.startswith("."):
                files += 1
                size += os.path.getsize(os.path.join(d, n))
    return files, size


def unmount(mnt, lazy=False):
    return subprocess.run(["fusermount", "-u"] + (["-z"] if lazy else []) + [mnt], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


def debian_python():
    # python3-fusepy is Debian's: its python, whatever python3 is first on PATH.
    return "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable


def fuse_unavailable():
    """Why no FUSE file system can be mounted here, or None."""
    if not os.path.exists("/dev/fuse"):
        return "no /dev/fuse"
    if not shutil.which("fusermount"):
        return "no fusermount (Debian: fuse3)"
    probe = subprocess.run([debian_python(), "-c", "import fusepy"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if probe.returncode != 0:
        return "no fusepy for %s (Debian: python3-fusepy)" % debian_python()
    return None


def counts(text):
    return [int(c) for c in text.split(",") if c]


def options():
    ap = argparse.ArgumentParser(description="VornMSX2's jobs against their floors")
    B.add_common_options(ap, "/tmp/vorn-bench")
    ap.add_argument("--images", type=int, help="images of the plain and mixed collections (default 6000)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--known", type=float, default=0.8, help="share of images in the catalogue")
    ap.add_argument("--rar-corpus", help="RAR archives copied into the mixed collections")
    ap.add_argument("--threads", type=int, default=min(16, os.cpu_count() or 1), help="threads of floor-N")
    ap.add_argument("--delay-ms", type=float, default=2.0, help="wait of the slow file system in every open and read")
    ap.add_argument("--rar-sweep", type=counts, help="members of the not solid RAR sweep")
    ap.add_argument("--rar-sweep-solid", type=counts, help="members of the solid RAR sweep")
    ap.add_argument("--no-codecs", action="store_true", help="leave out the decoder comparisons")
    ap.add_argument("--no-slow-fs", action="store_true", help="leave out the slow file system")
    ap.add_argument("--many", type=int, default=500000, help="names of the trees of --only many (default 500000)")
    ap.add_argument("--only", type=lambda t: set(t.split(",")), help="measure just these, comma-separated, of: "
                    + ",".join(PARTS))
    a = ap.parse_args()
    if a.only and a.only - set(PARTS):
        ap.error("--only: not one of %s: %s" % (",".join(PARTS), ",".join(sorted(a.only - set(PARTS)))))
    # The many-names trees (hundreds of thousands of links) only when asked for.
    a.only_asked = a.only or set()
    a.only = a.only or set(PARTS) - {"many"}
    q = a.quick
    a.images = a.images or (200 if q else 6000)
    a.small = 100 if q else 5000
    a.slow = 30 if q else 400
    a.dups = 100 if q else 3000
    a.rar_sweep = a.rar_sweep or ([40, 80] if q else [1000, 2000, 4000])
    a.rar_sweep_solid = a.rar_sweep_solid or ([20, 40] if q else [100, 400, 2000])
    return a


def main():
    a = options()
    B.need_tool("strace", "the attempts floors replay a traced rename run (Debian: strace)")
    B.need_tool("unar", "the RAR comparisons and the reference of the corpus archives (Debian: unar)")
    B.need_tool("gzip", "the inflate comparison")
    B.setup(a, 5, 2, ["floor", "rename_replay", "inflate_floor", "codec_bench", "rar_pack"])
    a.rar_corpus = B.find_corpus(a.rar_corpus, "VORN_RAR_CORPUS", os.path.join(B.REPO, "..", "shared", "corpus", "rar"),
                                 "rar-corpus", required=False)
    b = Bench(a)
    on = a.only
    b.measure_fixed([m for m, parts in (("scand", ("plain", "mixed")), ("listd", ("mixed",)), ("rename", ("flat",)))
                     if on.intersection(parts)])
    if "small" in on:
        b.measure("small", a.small)
    # The small runs are short: more of them, for a steadier median.
    for count, rounds in ((a.images, a.rounds), (a.images // 10, a.rounds * 3)):
        for kind, n in (("plain", count), ("mixed", count), ("flat", count // 4)):
            if kind in on:
                b.measure(kind, n, rounds=rounds)
    if "zip" in on:
        b.measure("zip", a.images, root=b.subset("zip", a.images, lambda n, p: n.endswith(".zip") and
                                                  open(p, "rb").read(10)[8] == 8))
    if "gzip" in on:
        b.measure("gzip", a.images, root=b.subset("gzip", a.images, lambda n, p: n.endswith(".gz")))
    if "dups" in on:
        b.measure("dups", a.dups, root=b.dups_collection(a.dups))
    if a.no_slow_fs:
        b.notes.append("slow file system: left out (--no-slow-fs)")
    elif "slow-fs" in on:
        b.slow_fs(a.slow)
    sweep = rar_sweep.Sweep(a)
    if "many" in a.only_asked:
        b.many(a.many)
    if "rar-sweep" in on:
        sweep.run(a.rar_sweep, False)
        sweep.run(a.rar_sweep_solid, True)
    b.check_targets()
    head = ("images %d and %d (small %d, slow-fs %d, dups %d), seed %d, %.0f %% of the images in the catalogue; "
            "%d paired rounds after a warm-up round (three times as many on the tenth); floor-N: %d threads"
            % (a.images, a.images // 10, a.small, a.slow, a.dups, a.seed, a.known * 100, a.rounds, a.threads))
    b.notes.append("mixed: the inflate floors read its RAR archives without decoding them; the zip and gzip "
                   "collections are the ones where every member is decoded on both sides")
    lines = ([head, ""] + b.table() + [""] + sweep.table() + ["", "```"] + b.targets + b.linearity() + b.notes
             + ["```"])
    if not a.no_codecs and "codecs" in a.only:
        import codecs_compare
        lines += [""] + codecs_compare.run(a, b.collection("mixed", a.images), b.collection("plain", a.images))
    B.say("\n" + "\n".join(lines))
    B.write_results(a.results, "Benchmark results", "collection_bench.sh", lines)


if __name__ == "__main__":
    main()
