#!/bin/sh
# 7z reading speed: VornMSX2 scan over a collection of 7z archives, beside
# `7zz t` on the same archives. A program to run by hand, not a test.
#
#     bench/sevenzip_bench.sh [SCRATCH] [IMAGES]
#
# Builds VornMSX2 (Release) under SCRATCH (default /tmp/vorn-bench-7z) and
# makes there, on first use, IMAGES images (default 1500; 16 KiB to 1 MiB,
# filler that packs to about half, starting with "AB") packed one per archive with
# LZMA2, plus the same images in ten solid archives. MB/s counts the
# unpacked bytes of the images; each figure is the best of three runs.
set -eu
repo=$(cd "$(dirname "$0")/.." && pwd)
scratch=${1:-/tmp/vorn-bench-7z}
images=${2:-1500}
command -v 7zz >/dev/null || { echo "7zz is not installed"; exit 1; }
mkdir -p "$scratch"
build=$scratch/build
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVORN_TESTS=OFF >/dev/null
cmake --build "$build" --target VornMSX2 -j8 >/dev/null

col=$scratch/col2-$images
if [ ! -f "$col/.done" ]; then
    rm -rf "$col"
    mkdir -p "$col/single" "$col/solid" "$col/src"
    python3 - "$col/src" "$images" <<'PY'
import os, random, sys
out, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(7)
sizes = [16384, 32768, 65536, 131072, 262144, 524288, 1048576]
weights = [20, 25, 15, 15, 12, 8, 5]
# Chunks of 4 KiB with 2, 4, 6 or 8 bits of noise a byte, and runs of
# zeros: LZMA2 packs it to about half, as it packs ROM data.
tables = [bytes(b & m for b in range(256)) for m in (0x03, 0x0F, 0x3F, 0xFF)]
for i in range(count):
    size = rng.choices(sizes, weights)[0]
    data = bytearray(b"AB")
    while len(data) < size:
        k = rng.randrange(5)
        data += bytes(4096) if k == 4 else rng.randbytes(4096).translate(tables[k])
    with open(os.path.join(out, "img%05d.rom" % i), "wb") as f:
        f.write(data[:size])
PY
    (cd "$col/src" && for f in *.rom; do 7zz a -bd -bso0 -bsp0 -m0=LZMA2 "../single/${f%.rom}.7z" "$f"; done)
    (cd "$col/src" && ls *.rom | split -n r/10 - "$col/list." &&
        for l in "$col"/list.*; do 7zz a -bd -bso0 -bsp0 -ms=on "../solid/$(basename "$l").7z" @"$l"; done)
    rm -f "$col"/list.*
    touch "$col/.done"
fi
bytes=$(du -sb --apparent-size "$col/src" | cut -f1)
packed_single=$(cat "$col"/single/*.7z | wc -c)

best() {  # best wall time in seconds of three runs of "$@"
    b=""
    for _ in 1 2 3; do
        s=$(date +%s.%N); "$@" >/dev/null 2>&1; e=$(date +%s.%N)
        t=$(echo "$e - $s" | bc -l)
        if [ -z "$b" ] || [ "$(echo "$t < $b" | bc -l)" = 1 ]; then b=$t; fi
    done
    echo "$b"
}
mbs() { echo "scale=1; $bytes / 1048576 / $1" | bc -l; }

echo "7z collection: $images images, $((bytes / 1048576)) MiB unpacked, $((packed_single / 1048576)) MiB in single archives"
printf '%-34s %10s %10s\n' "job" "seconds" "MB/s"
for kind in single solid; do
    dir=$col/$kind
    rm -f "$dir"/*.txt
    t=$(best sh -c "cd '$dir' && HOME='$scratch' '$build/VornMSX2' scan quiet")
    printf '%-34s %10.2f %10s\n' "VornMSX2 scan ($kind)" "$t" "$(mbs "$t")"
    t=$(best sh -c "cd '$dir' && 7zz t -bd -bso0 -bsp0 '*.7z'")
    printf '%-34s %10.2f %10s\n' "7zz t ($kind)" "$t" "$(mbs "$t")"
    t=$(best sh -c "cd '$dir' && 7zz t -bd -bso0 -bsp0 -mmt=off '*.7z'")
    printf '%-34s %10.2f %10s\n' "7zz t -mmt=off ($kind)" "$t" "$(mbs "$t")"
    rm -f "$dir"/*.txt
done
