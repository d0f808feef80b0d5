#!/usr/bin/env python3
"""DAT loading: a generated DAT of ENTRIES entries (default 100,000) in
Logiqx XML and in clrmamepro text, loaded by the program's DAT room
(bench/dat_bench.cpp) beside the floor of each format (the file read in the
same pieces and, for XML, parsed by expat without handlers).

    bench/dat_bench.sh [SCRATCH] [--build DIR] [--results FILE] [--quick] [--rounds N]
                       [--entries N]

Three entries in ten are not single images (two ROMs, no CRC, or a size no
image has); every fiftieth shares its name with the one before it and every
hundredth its CRC. After each load the counts it prints must be the ones
the generator made; the lookups must find every entry's CRC. Reports
seconds, MB/s, peak resident memory and the ratio to the floor, and the
cost of one lookup by CRC.

Then a listd over a collection of FILES small images (default 5,000) with
the built-in table and with a Logiqx DAT of ENTRIES entries that holds the
built-in table's 166 (its names, in its order) first: both runs must find
the same images, and the DAT run's cost beyond the built-in one is the
loading and the larger lists.
"""
import argparse
import os
import random
import subprocess
import sys

import benchlib as B

SIZES = [16384, 32768, 65536, 131072, 262144, 524288, 1048576]


def entries(count):
    """(name, [(size, crc, sha1, md5)]) per entry, and the number taken."""
    rng = random.Random(26)
    out, taken, last_crc = [], 0, 1
    for i in range(count):
        name = "Title %06d (19%02d) (Maker %d) (J)" % (i, 80 + i % 20, i % 37)
        if i % 50 == 49:
            name = out[-1][0]
        crc = last_crc if i % 100 == 99 else rng.getrandbits(32)
        rom = (rng.choice(SIZES), crc, "%040x" % rng.getrandbits(160), "%032x" % rng.getrandbits(128))
        kind = i % 10
        if kind == 3:
            roms = [rom, (16384, rng.getrandbits(32), None, None)]
        elif kind == 6:
            roms = [(rom[0], None, None, None)]
        elif kind == 8:
            roms = [(8192,) + rom[1:]]
        else:
            roms, taken = [rom], taken + 1
        last_crc = crc
        out.append((name, roms))
    return out, taken


def write_logiqx(path, items):
    with open(path, "w") as f:
        f.write('<?xml version="1.0"?>\n<datafile>\n\t<header>\n\t\t<name>Bench</name>\n\t</header>\n')
        for name, roms in items:
            f.write('\t<game name="%s">\n\t\t<description>%s</description>\n' % (name, name))
            for size, crc, sha1, md5 in roms:
                attrs = ' size="%d"' % size + (' crc="%08x"' % crc if crc is not None else "")
                attrs += (' sha1="%s" md5="%s"' % (sha1, md5)) if sha1 else ""
                f.write('\t\t<rom name="%s.rom"%s/>\n' % (name, attrs))
            f.write("\t</game>\n")
        f.write("</datafile>\n")


def write_text(path, items):
    with open(path, "w") as f:
        f.write('clrmamepro (\n\tname "Bench"\n)\n\n')
        for name, roms in items:
            f.write('game (\n\tname "%s"\n' % name)
            for size, crc, sha1, md5 in roms:
                fields = "size %d" % size + (" crc %08X" % crc if crc is not None else "")
                fields += (" md5 %s sha1 %s" % (md5.upper(), sha1.upper())) if sha1 else ""
                f.write('\trom ( name "%s.rom" %s )\n' % (name, fields))
            f.write(")\n")


def write_catalogue_dat(path, count):
    """The built-in table first, then generated entries up to `count`."""
    import make_collection
    rows = make_collection.catalogue_entries()
    items = [(name, [(None, crc, None, None)]) for crc, name in rows]
    more, _ = entries(max(0, count - len(rows)))
    items += [(n, r) for n, r in more]
    with open(path, "w") as f:
        f.write('<?xml version="1.0"?>\n<datafile>\n\t<header>\n\t\t<name>Bench listd</name>\n\t</header>\n')
        for name, roms in items:
            esc = name.replace("&", "&amp;").replace("<", "&lt;").replace('"', "&quot;")
            f.write('\t<game name="%s">\n' % esc)
            for size, crc, sha1, md5 in roms:
                attrs = (' size="%d"' % size if size else "") + (' crc="%08x"' % crc if crc is not None else "")
                f.write('\t\t<rom name="x.rom"%s/>\n' % attrs)
            f.write("\t</game>\n")
        f.write("</datafile>\n")


def have_names(path):
    """The names of a Have list, without its count line."""
    with open(path, "rb") as f:
        return sorted(line.strip() for line in f if line.strip() and not line.startswith(b" You have"))


def listd_with_dat(a, count, files):
    """listd with the built-in table and with a DAT that holds it."""
    coll = os.path.join(a.scratch, "small-%d" % files)
    if not os.path.isdir(coll):
        B.check_call([sys.executable, os.path.join(B.HERE, "make_collection.py"), coll + ".part", "small",
                      str(files), "5"], os.path.join(a.logdir, "collection.log"), what="making the collection")
        os.replace(coll + ".part", coll)
    dat = os.path.join(a.scratch, "catalogue-%d.xml" % count)
    if not os.path.exists(dat):
        write_catalogue_dat(dat + ".part", count)
        os.replace(dat + ".part", dat)
    haves = {}

    def keep(name):
        def after(cwd, _round, log):
            have = os.path.join(cwd, "MSX2Have.txt")
            if not os.path.exists(have):
                B.fail("listd%s wrote no MSX2Have.txt (see %s)" % (" --dat" if name == "dat" else "", log))
            haves[name] = have_names(have)
        return after
    got = B.paired([B.Program("built-in", [a.vorn, "listd"], coll, after=keep("built-in"), env=a.env),
                    B.Program("dat", [a.vorn, "--dat=" + dat, "listd"], coll, after=keep("dat"), env=a.env)],
                   a.rounds, a.logdir)
    if not haves.get("built-in") or haves.get("built-in") != haves.get("dat"):
        B.fail("listd found other images with the DAT than with the built-in table")
    lines = ["", "listd over %d files: the built-in table, and a DAT of %d entries holding it (%d images found "
             "by both)" % (files, count, len(haves["dat"])), "",
             "| catalogue | seconds | peak MiB | × built-in |", "|---|---:|---:|---:|"]
    for name in ("built-in", "dat"):
        x = "%.2f" % B.ratio(got, name, "built-in")
        lines.append("| %s | %.3f | %.1f | %s |" % (name, B.median(got, name), got[name][1] / 1024, x))
    return lines


def main():
    ap = argparse.ArgumentParser(description="DAT loading beside the floor of each format")
    B.add_common_options(ap, "/tmp/vorn-bench-dat")
    ap.add_argument("--files", type=int, help="files of the listd collection (default 5000)")
    ap.add_argument("--entries", type=int, help="entries (default 100000; 1000000 is the largest DAT "
                    "the program is made for)")
    a = ap.parse_args()
    probe = subprocess.run(["cc", "-E", "-"], input=b"#include <expat.h>\n", stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    if probe.returncode != 0:
        B.fail("expat.h not found: the program reads DAT files through expat (Debian: libexpat1-dev)")
    B.setup(a, 5, 1, ["dat_bench"])
    count = a.entries or (5000 if a.quick else 100000)
    items, taken = entries(count)
    files = {"Logiqx XML": os.path.join(a.scratch, "bench-%d.xml" % count),
             "clrmamepro text": os.path.join(a.scratch, "bench-%d.dat" % count)}
    for kind, path in files.items():
        if not os.path.exists(path):
            (write_logiqx if kind.startswith("Logiqx") else write_text)(path + ".part", items)
            os.replace(path + ".part", path)
    tool = a.bin["dat_bench"]
    lines = ["DAT of %d entries, %d single images; %d paired rounds" % (count, taken, a.rounds), "",
             "| format | job | seconds | MB/s | peak MiB | × floor | ns per lookup |",
             "|---|---|---:|---:|---:|---:|---:|"]
    for kind, path in files.items():
        size = os.path.getsize(path)
        lookups = []

        def checked(_cwd, _round, log):
            words = open(log).read().split()
            got = dict(zip(words[0::2], words[1::2]))
            if got.get("taken") != str(taken) or got.get("seen") != str(count):
                B.fail("the %s DAT loaded as %s, not %d taken of %d (see %s)" % (kind, got, taken, count, log))
            if int(got["found"]) < taken:
                B.fail("lookups found %s of the %d CRCs loaded (see %s)" % (got["found"], taken, log))
            lookups.append(float(got["lookup-ns"]))
        got = B.paired([B.Program("floor", [tool, "floor", path], a.scratch),
                        B.Program("load", [tool, "load", path], a.scratch, after=checked)], a.rounds, a.logdir)
        for name in ("floor", "load"):
            t = B.median(got, name)
            x = "%.2f" % B.ratio(got, name, "floor") if name == "load" else ""
            ns = "%.0f" % sorted(lookups)[len(lookups) // 2] if name == "load" else ""
            lines.append("| %s | %s | %.3f | %.1f | %.1f | %s | %s |" % (kind, name, t, size / 1e6 / t,
                                                                      got[name][1] / 1024, x, ns))
    lines += listd_with_dat(a, count, a.files or (200 if a.quick else 5000))
    B.say("\n".join(lines))
    B.write_results(a.results, "DAT loading", "dat_bench.sh", lines)


if __name__ == "__main__":
    main()
