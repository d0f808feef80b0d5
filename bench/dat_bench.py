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
"""
import argparse
import os
import random
import subprocess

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


def main():
    ap = argparse.ArgumentParser(description="DAT loading beside the floor of each format")
    B.add_common_options(ap, "/tmp/vorn-bench-dat")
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
    B.say("\n".join(lines))
    B.write_results(a.results, "DAT loading", "dat_bench.sh", lines)


if __name__ == "__main__":
    main()
