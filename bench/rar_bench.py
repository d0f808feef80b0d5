#!/usr/bin/env python3
"""Decoding speed of the program's RAR reader next to unar, archive by
archive: every archive of the RAR corpus and a large synthetic member made
by the test packer (bench/rar_bench.cpp). Both sides are processes, start-up
included, in paired rounds: bench/codec_bench.cpp (the reader's one pass,
members kept in memory) against `unar` extracting to /dev/shm where there is
one. Only archives that both sides decode whole are timed, and there every
member unar writes must have the CRC the program's reader gave it; the
others are named with the reason.

    bench/rar_bench.sh [SCRATCH] [--build DIR] [--results FILE] [--quick] [--rounds N]
                       [--rar-corpus DIR]

The corpus is --rar-corpus DIR, else $VORN_RAR_CORPUS, else
../shared/corpus/rar beside the clone; without one the script fails.
SCRATCH defaults to /tmp/vorn-bench-rar-decode.
"""
import argparse
import os
import shutil
import subprocess

import benchlib as B
from codecs_compare import codec_summary


def unar_crcs(archive, outdir):
    """CRCs of the non-empty files unar extracts, or None when it fails."""
    shutil.rmtree(outdir, ignore_errors=True)
    rc = subprocess.run(["unar", "-q", "-f", "-o", outdir, archive], stdout=subprocess.DEVNULL,
                        stderr=subprocess.DEVNULL).returncode
    return B.tree_crcs(outdir, False) if rc == 0 else None


def ours_crcs(a, archive):
    """(CRCs of the members, members not decoded) from codec_bench."""
    log = os.path.join(a.logdir, "rar-reference.out")
    B.run_timed([a.bin["codec_bench"], "rar", archive], a.scratch, log)
    crcs, bad = [], 0
    for line in open(log).read().split("\n")[1:]:
        if line:
            crc, _size, state = line.split()
            if state == "ok":
                crcs.append(crc)
            else:
                bad += 1
    return crcs, bad, codec_summary(log)[0]


def compare(a, archive, outdir, lines):
    name = os.path.basename(archive)
    theirs = unar_crcs(archive, outdir)
    crcs, bad, produced = ours_crcs(a, archive)
    if theirs is None:
        B.say("bench: %s: unar cannot extract it whole: not timed" % name)
        lines.append("| %s | not timed: unar cannot extract it whole | | | |" % name)
        return
    if bad:
        B.say("bench: %s: the program's reader does not decode %d of its members: not timed" % (name, bad))
        lines.append("| %s | not timed: the reader does not decode %d members | | | |" % (name, bad))
        return
    B.same_crcs("the program's reader on " + name, crcs, "unar", theirs)

    def check(_cwd, _round, log):
        got = [l.split()[0] for l in open(log).read().split("\n")[1:] if l]
        B.same_crcs("codec_bench rar on " + name, got, "unar", theirs)

    def check_unar(_cwd, _round, _log):
        B.same_crcs("the files unar wrote from " + name, B.tree_crcs(outdir, False), "the program's reader", crcs)
    unar = ["sh", "-c", 'rm -rf "$0" && exec unar -q -f -o "$0" "$1" >/dev/null', outdir, archive]
    got = B.paired([B.Program("ours", [a.bin["codec_bench"], "rar", archive], a.scratch, after=check),
                    B.Program("unar", unar, a.scratch, after=check_unar)], a.rounds, a.logdir)
    t1, t2 = B.median(got, "ours"), B.median(got, "unar")
    lines.append("| %s | %.1f | %.4f (%.0f MB/s) | %.4f (%.0f MB/s) | %.2f |" % (
        name, produced / 1e6, t1, produced / 1e6 / t1, t2, produced / 1e6 / t2, B.ratio(got, "ours", "unar")))


def main():
    ap = argparse.ArgumentParser(description="the RAR reader against unar, archive by archive")
    B.add_common_options(ap, "/tmp/vorn-bench-rar-decode")
    ap.add_argument("--rar-corpus", help="directory of RAR archives")
    a = ap.parse_args()
    B.need_tool("unar", "it is the other side of the comparison (Debian: unar)")
    corpus = B.find_corpus(a.rar_corpus, "VORN_RAR_CORPUS", os.path.join(B.REPO, "..", "shared", "corpus", "rar"),
                           "rar-corpus", required=True)
    B.setup(a, 20, 2, ["codec_bench", "rar_bench"])
    archives = sorted(os.path.join(corpus, n) for n in os.listdir(corpus) if n.lower().endswith(".rar"))
    if not archives:
        B.fail("no .rar file in " + corpus)
    synthetic = os.path.join(a.scratch, "synthetic.rar")
    if not os.path.exists(synthetic):
        B.check_call([a.bin["rar_bench"], "--write-synthetic", synthetic], os.path.join(a.logdir, "synthetic.log"),
                     what="writing the synthetic archive")
    outdir = B.output_dir("rar-out")
    lines = ["RAR corpus %s; %d paired rounds" % (corpus, a.rounds), "",
             "| archive | MB out | VornMSX2 reader s | unar s | ratio |", "|---|---:|---:|---:|---:|"]
    for archive in archives + ([] if a.quick else [synthetic]):
        compare(a, archive, outdir, lines)
    shutil.rmtree(outdir, ignore_errors=True)
    B.say("\n".join(lines))
    B.write_results(a.results, "RAR decoding", "rar_bench.sh", lines)


if __name__ == "__main__":
    main()
