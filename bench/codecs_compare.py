"""The program's decoders against Debian's on the same data, as processes in
paired rounds (bench/codec_bench.cpp against `gzip -dc` and `unar`). Every
round of codec_bench must give the same bytes (the CRC of all it produced,
in order) as the other side; for RAR, the members unar wrote must hold the
CRCs codec_bench gave."""
import os
import shutil
import subprocess
import zlib

import benchlib as B

GROUP = 25  # members per archive in the second RAR comparison


def stream_crc(argv):
    """CRC-32 of what a command writes, read as it goes."""
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
    crc = 0
    size = 0
    while True:
        block = proc.stdout.read(1 << 20)
        if not block:
            break
        crc = zlib.crc32(block, crc)
        size += len(block)
    if proc.wait() != 0:
        B.fail("%s failed (status %d)" % (" ".join(argv[:2]), proc.returncode))
    return "%08x" % crc, size


def codec_summary(log):
    first = open(log).readline().split()
    if len(first) != 4:
        B.fail("codec_bench printed no summary line, see %s" % log)
    return int(first[0]), int(first[2]), first[3]


def member_crcs(log):
    out = []
    for line in open(log).read().split("\n")[1:]:
        if line:
            crc, _size, state = line.split()
            if state != "ok":
                B.fail("codec_bench could not decode a member (%s), see %s" % (line, log))
            out.append(crc)
    return out


class Compare:
    def __init__(self, a):
        self.a = a
        self.lines = ["| decoder, same data | MB out | median s | MB/s | ratio |", "|---|---:|---:|---:|---:|"]

    def row(self, label, produced, seconds, ratio=None):
        self.lines.append("| %s | %.1f | %.3f | %.0f | %s |" % (label, produced / 1e6, seconds, produced / 1e6 / seconds,
                                                             "%.2f" % ratio if ratio is not None else ""))

    def gzip_pair(self, label, kind, files):
        if not files:
            B.fail("no %s files to decode in the mixed collection" % label)
        want, size = stream_crc(["gzip", "-dc"] + files)
        ours = [self.a.bin["codec_bench"], kind] + files

        def check(_cwd, _round, log):
            produced, failures, crc = codec_summary(log)
            if failures or crc != want or produced != size:
                B.fail("codec_bench %s gave %d bytes, CRC %s, %d failures; gzip -dc: %d bytes, CRC %s"
                       % (kind, produced, crc, failures, size, want))
        theirs = ["sh", "-c", 'exec gzip -dc "$@" >/dev/null', "gzip"] + files
        got = B.paired([B.Program("codec-ours", ours, self.a.scratch, after=check),
                        B.Program("codec-gzip", theirs, self.a.scratch)], self.a.rounds, self.a.logdir)
        self.row("VornMSX2 inflate, %s" % label, size, B.median(got, "codec-ours"), B.ratio(got, "codec-ours", "codec-gzip"))
        self.row("gzip -dc, %s" % label, size, B.median(got, "codec-gzip"))

    def rar_pair(self, label, archives):
        outdir = B.output_dir("unar-out")
        ours = [self.a.bin["codec_bench"], "rar"] + archives
        log = os.path.join(self.a.logdir, "codec-rar-reference.out")
        B.run_timed(ours, self.a.scratch, log)
        want = member_crcs(log)
        produced = codec_summary(log)[0]

        def check_ours(_cwd, _round, out):
            B.same_crcs("codec_bench rar, %s" % label, member_crcs(out), "its first run", want)

        def check_unar(_cwd, _round, _log):
            B.same_crcs("the members unar wrote, %s" % label, B.tree_crcs(outdir, False), "codec_bench rar", want)
        unar = ["sh", "-c", 'rm -rf "$0" && for f; do unar -q -f -o "$0" "$f" >/dev/null || exit 1; done', outdir] + archives
        got = B.paired([B.Program("codec-ours", ours, self.a.scratch, after=check_ours),
                        B.Program("codec-unar", unar, self.a.scratch, after=check_unar)], self.a.rounds, self.a.logdir)
        shutil.rmtree(outdir, ignore_errors=True)
        self.row("VornMSX2 RAR decode, %s" % label, produced, B.median(got, "codec-ours"),
                 B.ratio(got, "codec-ours", "codec-unar"))
        self.row("unar, %s (a process per archive)" % label, produced, B.median(got, "codec-unar"))


def run(a, mixed, plain):
    c = Compare(a)
    zips, gzs = [], []
    for d, _, names in sorted(os.walk(mixed)):
        for nm in sorted(names):
            p = os.path.join(d, nm)
            if nm.endswith(".zip") and open(p, "rb").read(10)[8] == 8:
                zips.append(p)  # deflated: gzip -dc reads a one-member ZIP as well
            elif nm.endswith(".gz"):
                gzs.append(p)
    c.gzip_pair("deflated ZIP", "zip", zips)
    c.gzip_pair("gzip files", "gz", gzs)
    roms = sorted(os.path.join(d, n) for d, _, names in os.walk(plain) for n in names if n.endswith(".rom"))
    roms = roms[:max(GROUP, len(roms) // 5)]
    # The same images twice: in one archive, and in archives of 25.
    big = os.path.join(a.scratch, "codec-%d.rar" % len(roms))
    groups = [os.path.join(a.scratch, "codec-%d-%03d.rar" % (len(roms), i)) for i in range((len(roms) + GROUP - 1) // GROUP)]
    log = os.path.join(a.logdir, "rar_pack.log")
    if not os.path.exists(groups[-1]):
        B.check_call([a.bin["rar_pack"], big] + roms, log, what="packing the RAR codec archive")
        for i, g in enumerate(groups):
            B.check_call([a.bin["rar_pack"], g] + roms[i * GROUP:(i + 1) * GROUP], log, what="packing " + g)
    c.rar_pair("one archive of %d" % len(roms), [big])
    c.rar_pair("%d archives of %d" % (len(groups), GROUP), groups)
    return c.lines
