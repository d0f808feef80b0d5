#!/usr/bin/env python3
"""7z reading speed: `VornMSX2 scan` over a collection of 7z archives,
beside `7zz t` (and `7zz t -mmt=off`, one thread) on the same archives.

    bench/sevenzip_bench.sh [SCRATCH] [--build DIR] [--results FILE] [--quick] [--rounds N]
                            [--images N]

Makes in SCRATCH (default /tmp/vorn-bench-7z), on first use, IMAGES images
(default 1500; 16 KiB to 1 MiB, filler that packs to about half, starting
with "AB") packed one per archive with LZMA2, plus the same images in ten
solid archives. MB/s counts the unpacked bytes of the images. The three
programs run in paired rounds; after every scan its listing must hold
exactly the CRCs that `7zz l -slt` lists for the archives, and those must be
the CRCs of the images packed.
"""
import argparse
import glob
import os
import random
import subprocess

import benchlib as B

SIZES = [16384, 32768, 65536, 131072, 262144, 524288, 1048576]
WEIGHTS = [20, 25, 15, 15, 12, 8, 5]


def make(col, count, log):
    src = os.path.join(col, "src")
    for d in ("src", "single", "solid"):
        os.makedirs(os.path.join(col, d), exist_ok=True)
    rng = random.Random(7)
    # Chunks of 4 KiB with 2, 4, 6 or 8 bits of noise a byte, and runs of
    # zeros: LZMA2 packs it to about half, as it packs ROM data.
    tables = [bytes(b & m for b in range(256)) for m in (0x03, 0x0F, 0x3F, 0xFF)]
    names = []
    for i in range(count):
        size = rng.choices(SIZES, WEIGHTS)[0]
        data = bytearray(b"AB")
        while len(data) < size:
            k = rng.randrange(5)
            data += bytes(4096) if k == 4 else rng.randbytes(4096).translate(tables[k])
        names.append("img%05d.rom" % i)
        with open(os.path.join(src, names[-1]), "wb") as f:
            f.write(data[:size])
    quiet = ["-bd", "-bso0", "-bsp0"]
    for n in names:
        B.check_call(["7zz", "a"] + quiet + ["-m0=LZMA2", os.path.join(col, "single", n[:-4] + ".7z"), n], log, cwd=src,
                     what="7zz a " + n)
    for k in range(10):
        part = names[k::10]
        if part:
            B.check_call(["7zz", "a"] + quiet + ["-ms=on", os.path.join(col, "solid", "part%02d.7z" % k)] + part, log,
                         cwd=src, what="7zz a (solid)")
    open(os.path.join(col, ".done"), "w").close()


def listed_crcs(directory):
    """CRCs of the members of every archive in directory, as 7zz lists them."""
    crcs = []
    for archive in sorted(glob.glob(os.path.join(directory, "*.7z"))):
        out = subprocess.run(["7zz", "l", "-slt", archive], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             stdin=subprocess.DEVNULL)
        if out.returncode != 0:
            B.fail("7zz l -slt %s failed:\n%s" % (archive, out.stdout.decode(errors="replace")[-2000:]))
        crcs += [l.split("=")[1].strip().lower() for l in out.stdout.decode().split("\n") if l.startswith("CRC = ")]
    return crcs


def main():
    ap = argparse.ArgumentParser(description="7z archives: VornMSX2 scan beside 7zz t")
    B.add_common_options(ap, "/tmp/vorn-bench-7z")
    ap.add_argument("--images", type=int, help="images (default 1500)")
    a = ap.parse_args()
    B.need_tool("7zz", "it makes the collection and is the other side of the comparison (Debian: 7zip)")
    B.setup(a, 5, 2, [])
    images = a.images or (30 if a.quick else 1500)
    col = os.path.join(a.scratch, "col2-%d" % images)
    if not os.path.exists(os.path.join(col, ".done")):
        make(col, images, os.path.join(a.logdir, "7zz.log"))
    src = os.path.join(col, "src")
    packed = B.tree_crcs(src, True)
    size = sum(os.path.getsize(p) for p in glob.glob(os.path.join(src, "*")))
    lines = ["7z collection: %d images, %.1f MB unpacked; %d paired rounds" % (images, size / 1e6, a.rounds), "",
             "| job | seconds | MB/s | × 7zz t |", "|---|---:|---:|---:|"]
    for kind in ("single", "solid"):
        d = os.path.join(col, kind)
        crcs = listed_crcs(d)
        B.same_crcs("7zz l -slt on the %s archives" % kind, crcs, "the images packed", packed)

        def after(cwd, _round, _log, kind=kind, crcs=crcs):
            B.same_crcs("the scan listing of the %s archives" % kind, B.listing_crcs(os.path.join(cwd, "MSX2Scan.txt")),
                        "7zz l -slt", crcs)
            for n in os.listdir(cwd):
                if n.endswith(".txt"):
                    os.remove(os.path.join(cwd, n))
        # 7zz takes a wildcard for the archives; more names would be members.
        test = ["7zz", "t", "-bd", "-bsp0", "-an", "-ai!*.7z"]
        count = len(glob.glob(os.path.join(d, "*.7z")))

        def tested(_cwd, _round, log, count=count):
            if "OK archives: %d\n" % count not in open(log).read():
                B.fail("7zz t did not test the %d archives as it should, see %s" % (count, log))
        got = B.paired([B.Program("ours", [a.vorn, "scan", "quiet"], d, after=after, env=a.env),
                        B.Program("7zz-t", test, d, after=tested),
                        B.Program("7zz-t-1", test + ["-mmt=off"], d, after=tested)], a.rounds, a.logdir)
        for name, label in (("ours", "VornMSX2 scan"), ("7zz-t", "7zz t"), ("7zz-t-1", "7zz t -mmt=off")):
            t = B.median(got, name)
            x = B.ratio(got, name, "7zz-t") if name != "7zz-t" else None
            lines.append("| %s (%s) | %.3f | %.1f | %s |" % (label, kind, t, size / 1e6 / t, "%.2f" % x if x else ""))
    B.say("\n".join(lines))
    B.write_results(a.results, "7z reading", "sevenzip_bench.sh", lines)


if __name__ == "__main__":
    main()
