#!/bin/sh
# RAR scan against unar over a sweep of member counts, solid and not: one
# archive of N images of 16 KiB, `VornMSX2 scan` in a directory holding only
# it, against `unar` extracting it. Medians of ROUNDS runs.
# Usage: bench/rar_sweep.sh [build-dir]   (the build dir holds VornMSX2 and bench/rar_pack)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
rounds=${ROUNDS:-5}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
command -v unar >/dev/null 2>&1 || { echo "unar is not installed: no comparison"; exit 0; }

# Median wall time of a command run $rounds times in directory $1.
median() {
    dir=$1
    shift
    i=0
    : >"$tmp/times"
    while [ "$i" -lt "$rounds" ]; do
        rm -rf "$tmp/out"
        start=$(date +%s.%N)
        (cd "$dir" && "$@" >/dev/null 2>&1) || true
        end=$(date +%s.%N)
        echo "$end - $start" | bc -l >>"$tmp/times"
        i=$((i + 1))
    done
    sort -n "$tmp/times" | awk '{a[NR] = $1} END {printf "%.3f", a[int((NR + 1) / 2)]}'
}

python3 - "$tmp/img" 4000 <<'PY'
import os, random, sys
out, n = sys.argv[1], int(sys.argv[2])
os.makedirs(out)
rnd = random.Random(1)
words = [bytes(rnd.choice(b"abcdefghijklmnop") for _ in range(rnd.randint(3, 9))) for _ in range(400)]
for i in range(n):
    b = bytearray(b"AB")
    while len(b) < 16384:
        b += rnd.choice(words) + bytes([rnd.randrange(256)])
    open(os.path.join(out, "img%05d.rom" % i), "wb").write(bytes(b[:16384]))
PY

printf '%-22s %9s %9s %7s\n' "archive" "ours s" "unar s" "ratio"
for kind in plain solid; do
    if [ "$kind" = solid ]; then counts="100 200 400"; flag=--solid; else counts="1000 2000 4000"; flag=; fi
    for n in $counts; do
        dir=$tmp/$kind$n
        mkdir -p "$dir"
        (cd "$tmp/img" && ls | head -n "$n" | xargs "$build/bench/rar_pack" $flag "$dir/a.rar")
        ours=$(median "$dir" "$build/VornMSX2" scan)
        rm -f "$dir"/MSX2Scan.txt "$dir"/Vorn_RAR.txt
        theirs=$(median "$dir" unar -q -f -D -o "$tmp/out" a.rar)
        printf '%-22s %9s %9s %7.2f\n' "$kind $n members" "$ours" "$theirs" "$(echo "$ours / $theirs" | bc -l)"
    done
done
