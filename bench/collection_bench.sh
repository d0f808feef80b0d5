#!/bin/sh
# Benchmark of the main jobs against the physical floor.
#
#     bench/collection_bench.sh [SCRATCH] [--runs N] [--images N] [--seed N] [--known SHARE]
#
# Builds VornMSX2 (Release) and the helper programs under SCRATCH (default
# /tmp/vorn-bench), generates the collections there on first use (about
# 1 GB for the default 6000 images), and prints the table. RAR archives of
# $VORN_RAR_CORPUS (default ../shared/corpus/rar) are copied into the mix;
# $VORN_BUILD_DIR replaces SCRATCH/build (to compare two source trees on the
# same collections).
set -eu
repo=$(cd "$(dirname "$0")/.." && pwd)
scratch=${1:-/tmp/vorn-bench}
case "$scratch" in --*) scratch=/tmp/vorn-bench ;; *) [ $# -gt 0 ] && shift ;; esac
mkdir -p "$scratch"
build=${VORN_BUILD_DIR:-$scratch/build}

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target VornMSX2 >/dev/null
cc -O2 -Wall -Wextra -Werror "$repo/bench/floor.c" -lz -o "$scratch/floor"
cxx="c++ -std=c++20 -O2 -Wall -Wextra -Werror -I$repo/src -I$repo/tests"
$cxx "$repo/bench/codec_bench.cpp" "$build/libvorn.a" -lz -o "$scratch/codec_bench"
$cxx "$repo/bench/rar_pack.cpp" "$repo/tests/support/rar_stream_writer.cpp" "$build/libvorn.a" -lz \
    -o "$scratch/rar_pack"

set -- --rar-pack "$scratch/rar_pack" "$@"
corpus=${VORN_RAR_CORPUS:-$repo/../shared/corpus/rar}
[ -d "$corpus" ] && set -- --rar-corpus "$corpus" "$@"

exec python3 "$repo/bench/collection_bench.py" "$scratch" "$build/VornMSX2" "$scratch/floor" \
    "$scratch/codec_bench" "$@"
