#!/bin/sh
# Benchmark of the main jobs against their floors.
#
#     bench/collection_bench.sh [SCRATCH] [--runs N] [--images N] [--seed N] [--known SHARE]
#                               [--rar-corpus DIR] [--rar-sweep 1000,2000,4000]
#                               [--rar-sweep-solid 1000,2000,4000] [--rar-limit SECONDS]
#                               [--collection NAME=DIR] [--results FILE] [--no-codecs]
#
# Builds VornMSX2 (Release) and the helper programs under SCRATCH (default
# /tmp/vorn-bench), generates the collections there on first use (about
# 1 GB for the default 6000 images), prints the tables and writes them to
# bench/RESULTS.md (or --results FILE). RAR archives of --rar-corpus DIR, else
# $VORN_RAR_CORPUS, else ../shared/corpus/rar beside the clone, are copied
# into the mix; $VORN_BUILD_DIR replaces SCRATCH/build (to compare two source
# trees on the same collections). --collection adds a prepared collection
# (a 7z one, say) measured like the mixed one.
set -eu
repo=$(cd "$(dirname "$0")/.." && pwd)
scratch=${1:-/tmp/vorn-bench}
case "$scratch" in --*) scratch=/tmp/vorn-bench ;; *) [ $# -gt 0 ] && shift ;; esac
mkdir -p "$scratch"
build=${VORN_BUILD_DIR:-$scratch/build}

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target VornMSX2 >/dev/null
cc -O2 -Wall -Wextra -Werror "$repo/bench/floor.c" -lz -o "$scratch/floor"
cc -O2 -Wall -Wextra -Werror "$repo/bench/rename_replay.c" -o "$scratch/rename_replay"
cxx="c++ -std=c++20 -O2 -Wall -Wextra -Werror -I$repo/src -I$repo/tests"
# libvorn links libarchive and libdeflate when its build found them; the
# fast inflate floor uses libdeflate where it is installed.
libs="-lz"
if grep -q '^LibArchive_LIBRARY:FILEPATH=/' "$build/CMakeCache.txt" 2>/dev/null; then libs="$libs -larchive"; fi
if grep -q '^LIBDEFLATE_LIBRARY:FILEPATH=/' "$build/CMakeCache.txt" 2>/dev/null; then libs="$libs -ldeflate"; fi
deflate=""
if echo '#include <libdeflate.h>' | cc -E - >/dev/null 2>&1; then deflate="-DVORN_HAVE_LIBDEFLATE -ldeflate"; fi
$cxx "$repo/bench/inflate_floor.cpp" "$build/libvorn.a" $libs $deflate -o "$scratch/inflate_floor"
$cxx "$repo/bench/codec_bench.cpp" "$build/libvorn.a" $libs -o "$scratch/codec_bench"
$cxx "$repo/bench/rar_pack.cpp" "$repo/tests/support/rar_stream_writer.cpp" "$build/libvorn.a" $libs \
    -o "$scratch/rar_pack"

set -- --rar-pack "$scratch/rar_pack" --inflate-floor "$scratch/inflate_floor" \
    --replay "$scratch/rename_replay" --results "$repo/bench/RESULTS.md" "$@"
# An explicit --rar-corpus comes later on the line and wins.
corpus=${VORN_RAR_CORPUS:-$repo/../shared/corpus/rar}
[ -d "$corpus" ] && set -- --rar-corpus "$corpus" "$@"

exec python3 "$repo/bench/collection_bench.py" "$scratch" "$build/VornMSX2" "$scratch/floor" \
    "$scratch/codec_bench" "$@"
