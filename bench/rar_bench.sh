#!/bin/sh
# Decoding speed of our RAR reader next to unar on the same archives.
# Usage: bench/rar_bench.sh [build-dir [corpus-dir]]   (a build dir configured
# with -DBUILD_TESTING=ON, which holds rar_bench; the corpus is
# $VORN_RAR_CORPUS, else ../shared/corpus/rar beside the clone)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
corpus=${2:-${VORN_RAR_CORPUS:-$here/../../shared/corpus/rar}}
if [ ! -d "$corpus" ]; then
    echo "no RAR corpus at $corpus: give it as the second argument or in VORN_RAR_CORPUS" >&2
    exit 1
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
rounds=${ROUNDS:-20}

ninja -C "$build" rar_bench >/dev/null
echo "== ours (rar_bench, $rounds rounds)"
"$build/bench/rar_bench" "$corpus" --rounds "$rounds" --synthetic-out "$tmp/synthetic.rar"

if ! command -v unar >/dev/null 2>&1; then
    echo "unar is not installed: no comparison"
    exit 0
fi

# Seconds unar takes to extract an archive `times` times, and the bytes of one extraction.
time_unar() {
    archive=$1
    times=$2
    start=$(date +%s.%N)
    i=0
    while [ "$i" -lt "$times" ]; do
        rm -rf "$tmp/out"
        unar -q -f -D -o "$tmp/out" "$archive" >/dev/null 2>&1 || true
        i=$((i + 1))
    done
    end=$(date +%s.%N)
    bytes=$(find "$tmp/out" -type f -printf '%s\n' 2>/dev/null | awk '{s += $1} END {print s + 0}')
    echo "$start $end $bytes"
}

echo "== unar ($(unar -v 2>&1 | head -1), $rounds rounds; includes process start and file writes)"
total_bytes=0
total_secs=0
for f in "$corpus"/*.rar; do
    set -- $(time_unar "$f" "$rounds")
    secs=$(echo "$2 - $1" | bc -l)
    bytes=$(( $3 * rounds ))
    total_bytes=$((total_bytes + bytes))
    total_secs=$(echo "$total_secs + $secs" | bc -l)
    printf '%-28s %10.1f MB/s  (%s bytes x %s)\n' "$(basename "$f")" "$(echo "$bytes / $secs / 1000000" | bc -l)" "$3" "$rounds"
done
printf '%-28s %10.1f MB/s\n' "corpus total" "$(echo "$total_bytes / $total_secs / 1000000" | bc -l)"
srounds=$(( rounds / 5 > 0 ? rounds / 5 : 1 ))
set -- $(time_unar "$tmp/synthetic.rar" "$srounds")
secs=$(echo "$2 - $1" | bc -l)
printf '%-28s %10.1f MB/s  (%s bytes x %s)\n' "synthetic member" "$(echo "$3 * $srounds / $secs / 1000000" | bc -l)" "$3" "$srounds"
