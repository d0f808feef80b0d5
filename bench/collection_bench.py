#!/usr/bin/env python3
"""Times the main jobs of VornMSX2 against their floors on synthetic collections.

Run through bench/collection_bench.sh, which builds the programs. Arguments:

    collection_bench.py SCRATCH VORN FLOOR CODEC_BENCH [--runs N] [--images N]
                        [--seed N] [--known SHARE] [--rar-pack PROGRAM]
                        [--rar-corpus DIR] [--inflate-floor PROGRAM]
                        [--replay PROGRAM] [--rar-sweep COUNTS]
                        [--rar-sweep-solid COUNTS] [--rar-limit SECONDS]
                        [--collection NAME=DIR] [--results FILE]

Every program measured on one collection runs once per round, in an order
that turns from round to round, and a ratio to a floor is the median of the
ratios within the rounds: on a loaded machine both sides of a ratio see the
same load. The floors:

  floor               read every file, zlib's crc32 over it (bench/floor.c)
  floor-fast          the same with the program's own CRC-32
  floor-inflate       read, inflate every ZIP and gzip member with zlib, crc32
                      of every member (RAR and other archives: of the file)
  floor-inflate-fast  the same with libdeflate and the program's CRC-32
  floor-attempts      exactly the move attempts and directory creations a
                      traced rename run made, and nothing else
                      (bench/rename_replay.c, from strace)
  floor-read-attempts read and zlib crc32 of every file (as floor), then the
                      same attempts: the least a rename run that must read
                      every file to know it can do (bench/floor.c ATTEMPTS)

Besides the plain, mixed and flat collections: "zip", the deflated ZIP files
of the mixed one, and "dups", 16 KiB images whose CRCs go round the catalogue
(many copies of each name: a rename run that is mostly move attempts).

--collection NAME=DIR adds a prepared collection (a 7z one, say) measured
like the mixed one; its members in formats the inflate floors do not open
count as read and CRC of the file.
"""
import argparse
import os
import re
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

    def paired(self, programs, runs):
        """programs: (name, argv, cwd, prepare, after). Runs each once per
        round; the first round warms the cache and is dropped. Gives
        {name: ([seconds per round], peak KiB)}."""
        out = {p[0]: ([], 0) for p in programs}
        for i in range(runs + 1):
            turn = i % len(programs)
            for name, argv, cwd, prepare, after in programs[turn:] + programs[:turn]:
                if prepare:
                    cwd = prepare()
                wall, peak = run_timed(argv, cwd, os.path.join(self.logdir, name + ".out"))
                if after:
                    after(cwd)
                if i:
                    times, top = out[name]
                    times.append(wall)
                    out[name] = (times, max(top, peak))
        return out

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

    def zip_collection(self, count):
        """The deflated ZIP files of the mixed collection alone (hard links)."""
        mixed = self.collection("mixed", count)
        path = os.path.join(self.a.scratch, "zip-of-" + os.path.basename(mixed))
        if not os.path.exists(os.path.join(path, ".complete")):
            shutil.rmtree(path, ignore_errors=True)
            os.makedirs(path)
            for d, _, names in os.walk(mixed):
                for nm in sorted(names):
                    p = os.path.join(d, nm)
                    if nm.endswith(".zip") and open(p, "rb").read(10)[8] == 8:
                        os.link(p, os.path.join(path, nm))
            open(os.path.join(path, ".complete"), "w").close()
        return path

    def dups_collection(self, count):
        """count 16 KiB images in one directory whose CRCs go round the
        catalogue: many copies of each name, so a rename run is mostly
        move attempts."""
        path = os.path.join(self.a.scratch, "dups-%d" % count)
        if not os.path.exists(os.path.join(path, ".complete")):
            sys.path.insert(0, HERE)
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

    def measure_fixed(self, modes):
        empty = os.path.join(self.a.scratch, "empty")
        os.makedirs(empty, exist_ok=True)
        self.fixed = {}
        for mode in modes:
            self.fixed[mode], _ = self.median("empty-" + mode, [self.vorn, mode], empty,
                                              after=lambda cwd: clean_reports(cwd, self.bindir), runs=self.a.runs * 3)

    def fresh_tree(self, src, label):
        dst = os.path.join(self.a.scratch, "work-" + label)

        def fresh():
            if os.path.exists(dst):
                shutil.rmtree(dst)
            # Hard links: a fresh tree whose files the cache already holds.
            subprocess.run(["cp", "-al", src, dst], check=True)
            clean_reports(dst, self.bindir)
            return dst
        return fresh, dst

    def trace_attempts(self, root, label):
        """The move attempts of one rename run on a fresh copy of root, as
        rename_replay reads them: (path, attempts, succeeded); None without
        strace."""
        if not shutil.which("strace") or not self.a.replay:
            return None
        fresh, work = self.fresh_tree(root, label + "-trace")
        cwd = fresh()
        trace = os.path.join(self.logdir, label + ".strace")
        with open(os.path.join(self.logdir, label + "-trace.out"), "wb") as out:
            # -y names each directory descriptor: the moves go relative to
            # the directories the run holds.
            subprocess.run(["strace", "-f", "-qq", "-y", "-xx", "-s", "65535", "-o", trace,
                            "-e", "trace=renameat2,link,linkat,unlink,unlinkat,mkdir,mkdirat", self.vorn, "rename"],
                           cwd=cwd, stdout=out, stderr=subprocess.STDOUT, check=True)
        shutil.rmtree(work)
        records, succeeded = attempts_of(trace, os.path.realpath(cwd))
        path = os.path.join(self.a.scratch, label + ".attempts")
        with open(path, "wb") as f:
            f.write(b"".join(records))
        return path, len(records), succeeded

    def measure(self, kind, count, modes, runs, root=None):
        replays = {}
        root = root or self.collection(kind, count)
        files, size = tree_stats(root)
        if os.path.exists(os.path.join(root, ".complete")):
            files -= 1  # the stamp
        programs = [("floor", [self.a.floor], root, None, None)]
        refs = {}
        if kind == "plain":
            if self.a.inflate_floor:
                programs.append(("floor-fast", [self.a.inflate_floor, "fast"], root, None, None))
            refs = {"scand": ("floor", "floor-fast")}
        elif kind in ("flat", "dups"):
            attempts = self.trace_attempts(root, "attempts-%s-%d" % (kind, count))
            if attempts:
                replays[kind, count] = attempts
                fresh, _ = self.fresh_tree(root, "replay-%d" % count)
                programs.append(("floor-attempts", [self.a.replay, attempts[0]], None, fresh, None))
                fresh, _ = self.fresh_tree(root, "read-replay-%d" % count)
                programs.append(("floor-read-attempts", [self.a.floor, attempts[0]], None, fresh, None))
            refs = {"rename": ("floor-attempts", "floor-read-attempts") if attempts else ("floor", None)}
        else:
            if self.a.inflate_floor:
                programs.append(("floor-inflate", [self.a.inflate_floor, "zlib"], root, None, None))
                programs.append(("floor-inflate-fast", [self.a.inflate_floor, "fast"], root, None, None))
                refs = {m: ("floor-inflate", "floor-inflate-fast") for m in modes}
        for mode in modes:
            if mode == "rename":
                fresh, _ = self.fresh_tree(root, "%s-%s-%d" % (mode, kind, count))
                programs.append((mode, [self.vorn, mode], None, fresh, None))
            else:
                programs.append((mode, [self.vorn, mode], root, None, lambda cwd: clean_reports(cwd, self.bindir)))
        got = self.paired(programs, runs)
        if (kind, count) in replays:
            # The replays must have made the traced calls with the traced outcomes.
            _, made, succeeded = replays[kind, count]
            for name in [p[0] for p in programs if p[0].endswith("-attempts")]:
                last = open(os.path.join(self.logdir, name + ".out")).read().split("\n")
                seen = [l for l in last if l.strip()][-1].split()
                if [int(x) for x in seen] != [made, succeeded]:
                    sys.exit("%s on %s %d: %s calls succeeded, the traced run: %d of %d"
                             % (name, kind, count, " of ".join(reversed(seen)), succeeded, made))
            self.notes.append("%s %d: %d move attempts and directory creations (%d succeeded) replayed by the "
                              "attempts floors" % (kind, count, made, succeeded))
        for name, _, _, _, _ in programs:
            ref, fast = refs.get(name, (None, None))
            self.rows.append({"kind": kind, "count": count, "mode": name, "files": files, "size": size,
                              "t": statistics.median(got[name][0]), "peak": got[name][1],
                              "x": self.ratio(got, name, ref), "xfast": self.ratio(got, name, fast),
                              "ref": ref, "fastref": fast})
        for name in os.listdir(self.a.scratch):
            if name.startswith("work-"):
                shutil.rmtree(os.path.join(self.a.scratch, name))

    @staticmethod
    def ratio(got, name, ref):
        if not ref or ref not in got:
            return None
        return statistics.median(a / b for a, b in zip(got[name][0], got[ref][0]))

    def rar_sweep(self, counts, solid):
        """One archive of `count` 16 KiB images, scanned by VornMSX2 and
        extracted by unar (to memory where it can), paired in rounds."""
        if not self.a.rar_pack or not shutil.which("unar"):
            return
        sys.path.insert(0, HERE)
        import make_collection
        import random
        outdir = os.path.join("/dev/shm" if os.path.isdir("/dev/shm") else self.a.scratch, "vorn-sweep-out")
        over = False
        for count in counts:
            form = "solid" if solid else "not solid"
            if over:
                self.sweep.append((form, count, None, None, None))
                continue
            src = os.path.join(self.a.scratch, "sweep-src-%d" % count)
            d = os.path.join(self.a.scratch, "sweep-%s-%d" % ("solid" if solid else "plain", count))
            archive = os.path.join(d, "members.rar")
            if not os.path.exists(archive):
                os.makedirs(src, exist_ok=True)
                rng = random.Random(count)
                names = []
                for i in range(count):
                    names.append(os.path.join(src, "m%05d.rom" % i))
                    with open(names[-1], "wb") as f:
                        f.write(make_collection.image_bytes(rng, 16384, True))
                os.makedirs(d, exist_ok=True)
                subprocess.run([self.a.rar_pack] + (["--solid"] if solid else []) + [archive] + names, check=True)
                shutil.rmtree(src)
            ours = [self.vorn, "scand"]
            clean = lambda cwd: clean_reports(cwd, self.bindir)
            # One run first, bounded: a reader that is quadratic in its
            # members would hold the whole benchmark up.
            try:
                subprocess.run(ours, cwd=d, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               timeout=self.a.rar_limit)
            except subprocess.TimeoutExpired:
                over = True
                clean(d)
                self.sweep.append((form, count, None, None, None))
                continue
            clean(d)
            unar = ["sh", "-c", 'rm -rf "$0" && unar -q -f -o "$0" "$1" >/dev/null', outdir, archive]
            got = self.paired([("ours", ours, d, None, clean), ("unar", unar, d, None, None)], self.a.runs)
            self.sweep.append((form, count, statistics.median(got["ours"][0]), statistics.median(got["unar"][0]),
                               self.ratio(got, "ours", "unar")))
        shutil.rmtree(outdir, ignore_errors=True)

    def table(self):
        lines = ["| collection | images | program | files | MB | median s | MB/s | files/s | peak MiB | × floor | × second floor |",
                 "|---|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|"]
        for r in self.rows:
            x = "%.2f (%s)" % (r["x"], r["ref"]) if r["x"] is not None else ""
            xf = "%.2f (%s)" % (r["xfast"], r["fastref"]) if r["xfast"] is not None else ""
            lines.append("| %s | %d | %s | %d | %.1f | %.3f | %.0f | %.0f | %.1f | %s | %s |" %
                         (r["kind"], r["count"], r["mode"], r["files"], r["size"] / 1e6, r["t"],
                          r["size"] / 1e6 / r["t"], r["files"] / r["t"], r["peak"] / 1024.0, x, xf))
        return lines

    def sweep_table(self):
        if not self.sweep:
            return []
        lines = ["", "| RAR 2.0 archive | members | VornMSX2 scand s | unar s | ratio |", "|---|---:|---:|---:|---:|"]
        for form, count, ours, theirs, ratio in self.sweep:
            if ours is None:
                lines.append("| %s | %d | over %d s (not timed) | | |" % (form, count, self.a.rar_limit))
            else:
                lines.append("| %s | %d | %.3f | %.3f | %.2f |" % (form, count, ours, theirs, ratio))
        for form in ("not solid", "solid"):
            rows = [r for r in self.sweep if r[0] == form and r[2] is not None]
            if len(rows) >= 2:
                lines.append("")
                lines.append("%s: %d members take %.2f× the time of %d (linear: %.1f×)" %
                             (form, rows[-1][1], rows[-1][2] / rows[0][2], rows[0][1], rows[-1][1] / rows[0][1]))
        return lines

    def checks(self):
        n = self.a.images
        out = [""]
        for kind, count, mode in (("plain", n, "scand"), ("mixed", n, "scand"), ("mixed", n, "listd"),
                                  ("zip", n, "scand"), ("flat", n // 4, "rename"),
                                  ("dups", self.a.rename_images, "rename")):
            r = self.find(kind, count, mode)
            what = kind + " " + mode
            if r and r["x"] is not None:
                line = "%-12s %.2f × %s" % (what, r["x"], r["ref"])
                if r["xfast"] is not None:
                    line += ", %.2f × %s" % (r["xfast"], r["fastref"])
                out.append(line)
        s, l = self.find("mixed", n, "scand"), self.find("mixed", n, "listd")
        if s and l:
            out.append("scand / listd on the mixed collection: %.2f" % (s["t"] / l["t"]))
        vorn = [r["peak"] for r in self.rows if not r["mode"].startswith("floor")]
        if vorn:
            out.append("peak memory, largest: %.1f MiB" % (max(vorn) / 1024.0))
        # A run costs a fixed start (program start, record files written
        # and synced) plus a part per file; the part per file is compared.
        for kind, mode in (("plain", "scand"), ("mixed", "scand"), ("mixed", "listd"), ("flat", "rename")):
            rows = sorted((r for r in self.rows if r["kind"] == kind and r["mode"] == mode), key=lambda r: r["count"])
            floors = sorted((r for r in self.rows if r["kind"] == kind and r["mode"] == "floor"),
                            key=lambda r: r["count"])
            if len(rows) < 2 or len(floors) < 2:
                continue
            small, big = rows[0], rows[-1]
            fixed = self.fixed[mode]
            ratio = ((big["t"] - fixed) / big["files"]) / ((small["t"] - fixed) / small["files"])
            # The floor's own ratio on the same two collections: what the
            # machine gives for a pure read of ten times the files.
            floor_ratio = (floors[-1]["t"] / floors[-1]["files"]) / (floors[0]["t"] / floors[0]["files"])
            out.append("%s %s: fixed %.3f s; time per file beyond it, full / tenth: %.2f (floor: %.2f; linear: about 1)"
                       % (kind, mode, fixed, ratio, floor_ratio))
        return out

    def find(self, kind, count, mode):
        for r in self.rows:
            if r["kind"] == kind and r["count"] == count and r["mode"] == mode:
                return r
        return None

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


def counts(text):
    return [int(c) for c in text.split(",") if c]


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
    ap.add_argument("--inflate-floor")
    ap.add_argument("--replay")
    ap.add_argument("--rename-images", type=int, default=3000, help="images of the collection of many copies")
    ap.add_argument("--rar-sweep", type=counts, default=counts("1000,2000,4000"))
    ap.add_argument("--rar-sweep-solid", type=counts, default=counts("1000,2000,4000"))
    ap.add_argument("--rar-limit", type=int, default=120, help="seconds one sweep scan may take before the rest is skipped")
    ap.add_argument("--collection", action="append", default=[], help="NAME=DIR, a prepared collection")
    ap.add_argument("--results", help="markdown file the tables are written to")
    ap.add_argument("--no-codecs", action="store_true")
    a = ap.parse_args()
    b = Bench(a)
    b.sweep = []
    b.notes = []
    b.measure_fixed(["scand", "listd", "rename"])
    # The small runs are short: more of them, for a steadier median.
    for count, runs in ((a.images, a.runs), (a.images // 10, a.runs * 3)):
        b.measure("plain", count, ["scand"], runs)
        b.measure("mixed", count, ["scand", "listd"], runs)
        b.measure("flat", count // 4, ["rename"], runs)
    b.measure("zip", a.images, ["scand"], a.runs, root=b.zip_collection(a.images))
    b.measure("dups", a.rename_images, ["rename"], a.runs, root=b.dups_collection(a.rename_images))
    for spec in a.collection:
        name, _, path = spec.partition("=")
        b.measure(name, 0, ["scand", "listd"], a.runs, root=os.path.abspath(path))
    b.rar_sweep(a.rar_sweep, False)
    b.rar_sweep(a.rar_sweep_solid, True)
    head = ("images %d and %d, seed %d, %.0f %% of the images in the catalogue; paired rounds, medians of %d and %d"
            % (a.images, a.images // 10, a.seed, a.known * 100, a.runs, a.runs * 3))
    b.notes.append("mixed: the inflate floors read its RAR archives without decoding them; the zip collection "
                   "is the one where every member is inflated on both sides")
    lines = [head, ""] + b.table() + b.sweep_table() + b.checks() + b.notes
    print()
    print("\n".join(lines))
    if a.results:
        with open(a.results, "w") as f:
            f.write("# Benchmark results\n\nWritten by bench/collection_bench.sh on %s (%s, %d cores). The "
                    "programs measured on one collection run in paired rounds, each ratio is the median of the "
                    "ratios within the rounds; see the head of bench/collection_bench.py for the floors.\n\n"
                    % (time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()), cpu_name(), os.cpu_count()))
            f.write("\n".join([head, ""] + b.table() + b.sweep_table() + ["", "```"] + b.checks()[1:] + b.notes
                              + ["```"]) + "\n")
    if not a.no_codecs:
        b.codecs()


def cpu_name():
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown processor"


if __name__ == "__main__":
    main()
