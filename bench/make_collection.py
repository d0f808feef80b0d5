#!/usr/bin/env python3
"""Writes a synthetic, reproducible image collection for the benchmark.

    make_collection.py OUT_DIR KIND COUNT SEED [--known SHARE] [--rar-pack PROGRAM]
                       [--rar-corpus DIR]

KIND is "plain" (plain images in nested directories), "small" (plain images
of 32 KiB each in nested directories), "mixed" (plain files,
stored and deflated ZIP, gzip and RAR archives in nested directories) or
"flat" (the mixed forms in one directory, for rename runs). Images are 16 KiB
to 1 MiB, start with "AB", a share of them (SHARE, default 0.8: a collection the
catalogue mostly covers) is forced to catalogue CRCs, a few carry no signature. RAR images are packed by PROGRAM (bench/rar_pack.cpp, the
test packer); one RAR file in five is a copy of an archive of the corpus. Work is spread over all cores; the output depends only on
KIND, COUNT and SEED (and the corpus).

The images packed in RAR files are listed in OUT_DIR/.rar-images, a line
"PATH CRC" (path from OUT_DIR) for each that the program takes for an image,
so that a floor which does not decode RAR can still be checked: the RAR
corpus's share is taken from unar's extraction of each archive.
"""
import gzip
import io
import multiprocessing
import os
import random
import re
import shutil
import subprocess
import sys
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
CATALOGUE = os.path.join(HERE, "..", "src", "catalogue", "catalogue_data.inc")

SIZES = [(16384, 20), (32768, 25), (65536, 15), (131072, 15), (262144, 12), (524288, 8), (1048576, 5)]
FORMS_MIXED = [("plain", 25), ("zip_deflated", 30), ("zip_stored", 10), ("gzip", 20), ("rar", 15)]
# Share of images forced to a catalogue CRC, and of images without "AB".
KNOWN = 0.80
UNSIGNED = 0.03
FILES_PER_DIR = 40


def catalogue_entries():
    """(CRC, name) of every catalogue entry, in table order."""
    entries = []
    with open(CATALOGUE) as f:
        for line in f:
            m = re.match(r'\s*"([0-9a-f]{8}) (.*)",', line)
            if m:
                entries.append((int(m.group(1), 16), m.group(2)))
    return entries


def catalogue_crcs():
    return [crc for crc, _ in catalogue_entries()]


def forcing_matrix():
    # crc32(x, s) = crc32(0000, s) ^ L(x) for 4 appended bytes x; L is
    # linear and the same for every s, so its inverse is computed once.
    zero = zlib.crc32(b"\0\0\0\0", 0)
    cols = []
    for bit in range(32):
        x = (1 << bit).to_bytes(4, "little")
        cols.append(zlib.crc32(x, 0) ^ zero)
    # Gaussian elimination over GF(2): rows hold (image, source bit mask).
    rows = [(cols[i], 1 << i) for i in range(32)]
    inv = [0] * 32  # inv[k] = source mask whose image is bit k
    basis = {}
    for img, src in rows:
        for k in sorted(basis, reverse=True):
            if img >> k & 1:
                bimg, bsrc = basis[k]
                img ^= bimg
                src ^= bsrc
        if img:
            top = img.bit_length() - 1
            for k in list(basis):
                bimg, bsrc = basis[k]
                if bimg >> top & 1:
                    basis[k] = (bimg ^ img, bsrc ^ src)
            basis[top] = (img, src)
    assert len(basis) == 32
    for k in range(32):
        img, src = basis[k]
        assert img == 1 << k
        inv[k] = src
    return inv


INV = forcing_matrix()


def force_crc(body, target):
    state = zlib.crc32(body)
    want = target ^ zlib.crc32(b"\0\0\0\0", state)
    mask = 0
    for k in range(32):
        if want >> k & 1:
            mask ^= INV[k]
    out = body + mask.to_bytes(4, "little")
    assert zlib.crc32(out) == target
    return out


def image_bytes(rng, size, signed):
    # ROM-like data: code-ish random runs, padding and repeats, so deflate
    # gets roughly half of it off.
    buf = bytearray()
    while len(buf) < size:
        kind = rng.random()
        n = rng.randint(64, 4096)
        if kind < 0.45:
            buf += rng.randbytes(n)
        elif kind < 0.7:
            buf += bytes([rng.choice((0xFF, 0x00, 0xC9))]) * n
        elif len(buf) > 256:
            start = rng.randrange(0, len(buf) - 128)
            buf += buf[start:start + n]
        else:
            buf += rng.randbytes(n)
    del buf[size:]
    if signed:
        buf[0:2] = b"AB"
    elif buf[0:2] == b"AB":
        buf[0] = 0
    return bytes(buf)


OUT = None
RAR_POOL = []
RAR_PACK = None


def init_worker(out_dir, rar_pool, rar_pack):
    global OUT, RAR_POOL, RAR_PACK
    OUT, RAR_POOL, RAR_PACK = out_dir, rar_pool, rar_pack


def make_item(args):
    kind, index, seed, crcs, known_share = args
    rng = random.Random(seed * 1000003 + index)
    size = 32768 if kind == "small" else rng.choices([s for s, _ in SIZES], [w for _, w in SIZES])[0]
    roll = rng.random()
    signed = roll >= UNSIGNED
    known = signed and roll < UNSIGNED + known_share
    data = image_bytes(rng, size - 4 if known else size, signed)
    if known:
        data = force_crc(data, crcs[rng.randrange(len(crcs))])
    if kind in ("plain", "small"):
        form = "plain"
    else:
        form = rng.choices([f for f, _ in FORMS_MIXED], [w for _, w in FORMS_MIXED])[0]
    return write_item(OUT, kind, (index, form, data, rng.randrange(1 << 30)), RAR_POOL)


def place(out_dir, kind, index):
    if kind == "flat":
        return out_dir
    d = index // FILES_PER_DIR
    parts = ["d%02d" % (d // 25), "s%03d" % d]
    if d % 3 == 0:
        parts.append("deep")
    return os.path.join(out_dir, *parts)


def is_image(data):
    n = len(data)
    return 16384 <= n <= 1049600 and (data[:2] == b"AB" or (n == 262144 and data[64:68] == b"\x44\xee\x44\x44"))


UNAR_IMAGES = {}


def unar_images(archive):
    """CRCs of the images unar extracts from a corpus archive."""
    if archive not in UNAR_IMAGES:
        UNAR_IMAGES[archive] = unar_extract_images(archive)
    return UNAR_IMAGES[archive]


def unar_extract_images(archive):
    import tempfile
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run(["unar", "-q", "-f", "-o", tmp, archive], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        crcs = []
        for d, _, names in os.walk(tmp):
            for n in names:
                data = open(os.path.join(d, n), "rb").read()
                if is_image(data):
                    crcs.append(zlib.crc32(data))
        return crcs


def write_item(out_dir, kind, item, rar_pool):
    """Writes one image; gives its size and the (path, CRC) of what a RAR
    file holds."""
    index, form, data, pick = item
    d = place(out_dir, kind, index)
    os.makedirs(d, exist_ok=True)  # workers race here harmlessly
    stem = os.path.join(d, "img%05d" % index)
    if form == "plain":
        with open(stem + ".rom", "wb") as f:
            f.write(data)
    elif form in ("zip_deflated", "zip_stored"):
        method = zipfile.ZIP_DEFLATED if form == "zip_deflated" else zipfile.ZIP_STORED
        with zipfile.ZipFile(stem + ".zip", "w", method) as z:
            info = zipfile.ZipInfo("img%05d.rom" % index, (1990, 1, 1, 0, 0, 0))
            info.compress_type = method
            z.writestr(info, data)
    elif form == "gzip":
        raw = io.BytesIO()
        with gzip.GzipFile("img%05d.rom" % index, "wb", 6, raw, 0) as g:
            g.write(data)
        with open(stem + ".rom.gz", "wb") as f:
            f.write(raw.getvalue())
    elif form == "rar" and rar_pool and pick % 5 == 0:
        src = rar_pool[pick // 5 % len(rar_pool)]
        dst = os.path.join(d, "corpus%05d-%s" % (index, os.path.basename(src)))
        shutil.copyfile(src, dst)
        return len(data), [(os.path.relpath(dst, out_dir), crc) for crc in unar_images(src)]
    elif form == "rar" and RAR_PACK:
        with open(stem + ".rom", "wb") as f:
            f.write(data)
        subprocess.run([RAR_PACK, stem + ".rar", stem + ".rom"], check=True)
        os.remove(stem + ".rom")
        return len(data), [(os.path.relpath(stem + ".rar", out_dir), zlib.crc32(data))] if is_image(data) else []
    else:  # no packer: the image stays plain
        with open(stem + ".rom", "wb") as f:
            f.write(data)
    return len(data), []


def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    out_dir, kind, count, seed = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    rar_dir = None
    if "--rar-corpus" in sys.argv:
        rar_dir = sys.argv[sys.argv.index("--rar-corpus") + 1]
    known_share = KNOWN
    if "--known" in sys.argv:
        known_share = float(sys.argv[sys.argv.index("--known") + 1])
    rar_pack = None
    if "--rar-pack" in sys.argv:
        rar_pack = os.path.abspath(sys.argv[sys.argv.index("--rar-pack") + 1])
    rar_pool = []
    if rar_dir and os.path.isdir(rar_dir):
        for root, _, files in os.walk(rar_dir):
            rar_pool += [os.path.join(root, f) for f in files if f.lower().endswith(".rar")]
        rar_pool.sort()
    if os.path.exists(out_dir):
        shutil.rmtree(out_dir)
    os.makedirs(out_dir)
    crcs = catalogue_crcs()
    total = 0
    in_rar = []
    with multiprocessing.Pool(initializer=init_worker, initargs=(out_dir, rar_pool, rar_pack)) as pool:
        jobs = ((kind, i, seed, crcs, known_share) for i in range(count))
        for size, images in pool.imap_unordered(make_item, jobs, chunksize=8):
            total += size
            in_rar += images
    with open(os.path.join(out_dir, ".rar-images"), "w") as f:
        f.writelines("%s %08x\n" % image for image in sorted(in_rar))
    print("%s: %d images, %.1f MB of image data" % (out_dir, count, total / 1e6))


if __name__ == "__main__":
    main()
