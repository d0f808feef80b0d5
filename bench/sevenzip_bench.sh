#!/bin/sh
# 7z reading speed: VornMSX2 scan over a collection of 7z archives, beside
# `7zz t` on the same archives. A program to run by hand, not a test.
#
#     bench/sevenzip_bench.sh [SCRATCH] [IMAGES]
#
# Builds VornMSX2 (Release) under SCRATCH (default /tmp/vorn-bench-7z;
# $VORN_BUILD_DIR replaces SCRATCH/build) and makes there, on first use,
# IMAGES images (default 1500; 16 KiB to 1 MiB, filler that packs to about
# half, starting with "AB") packed one per archive with LZMA2, plus the same
# images in ten solid archives. MB/s counts the unpacked bytes of the images.
# The three programs run once per round, in an order that turns from round
# to round (ROUNDS, default 5, after one round that warms the cache and is
# dropped); each figure is the median of its rounds, so that on a loaded
# machine every program sees the same load.
set -eu
repo=$(cd "$(dirname "$0")/.." && pwd)
scratch=${1:-/tmp/vorn-bench-7z}
images=${2:-1500}
rounds=${ROUNDS:-5}
command -v 7zz >/dev/null || { echo "7zz is not installed"; exit 1; }
mkdir -p "$scratch"
build=${VORN_BUILD_DIR:-$scratch/build}
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target VornMSX2 -j8 >/dev/null
# The record file goes to a home of the benchmark's own.
home=$scratch/home
mkdir -p "$home"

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

seconds() {  # wall seconds of "$@"
    s=$(date +%s.%N); "$@" >/dev/null 2>&1; e=$(date +%s.%N)
    echo "$e - $s" | bc -l
}
median() { sort -n "$1" | awk '{ t[NR] = $1 } END { print (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2 }'; }
mbs() { echo "scale=1; $bytes / 1000000 / $1" | bc -l; }

echo "7z collection: $images images, $((bytes / 1000000)) MB unpacked, $((packed_single / 1000000)) MB in single archives;"
echo "medians of $rounds paired rounds"
printf '%-34s %10s %10s %14s\n' "job" "seconds" "MB/s" "× 7zz t"
for kind in single solid; do
    dir=$col/$kind
    rm -f "$dir"/*.txt "$home/VornMSX2.db"
    set -- "cd '$dir' && VORNMSX2_HOME='$home' '$build/VornMSX2' scan quiet" \
        "cd '$dir' && 7zz t -bd -bso0 -bsp0 '*.7z'" \
        "cd '$dir' && 7zz t -bd -bso0 -bsp0 -mmt=off '*.7z'"
    : >"$scratch/times"
    round=0
    while [ "$round" -le "$rounds" ]; do
        for k in 0 1 2; do
            j=$(( (round + k) % 3 + 1 ))
            eval "cmd=\${$j}"
            rm -f "$dir"/*.txt "$home/VornMSX2.db"
            eval "t$j=\$(seconds sh -c \"\$cmd\")"
        done
        # Columns: the three times, then ours and the single-thread test over 7zz t.
        [ "$round" -gt 0 ] && echo "$t1 $t2 $t3" | awk '{ print $1, $2, $3, $1 / $2, $3 / $2 }' >>"$scratch/times"
        round=$((round + 1))
    done
    col_median() { awk -v c="$1" '{ print $c }' "$scratch/times" >"$scratch/column"; median "$scratch/column"; }
    ours=$(col_median 1)
    t7=$(col_median 2)
    t1=$(col_median 3)
    printf '%-34s %10.3f %10s %14.2f\n' "VornMSX2 scan ($kind)" "$ours" "$(mbs "$ours")" "$(col_median 4)"
    printf '%-34s %10.3f %10s %14s\n' "7zz t ($kind)" "$t7" "$(mbs "$t7")" ""
    printf '%-34s %10.3f %10s %14.2f\n' "7zz t -mmt=off ($kind)" "$t1" "$(mbs "$t1")" "$(col_median 5)"
done
rm -f "$scratch/times" "$scratch/column"
