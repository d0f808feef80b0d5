#!/usr/bin/env bash
# Builds the libraries the 32-bit Windows program reads 7z and RAR 5 with,
# inflates ZIP members and parses DAT files with: libarchive (its 7z and RAR 5
# readers), xz's liblzma, bzip2's libbz2, libdeflate, libb2 (BLAKE2sp of RAR 5
# members) and expat, from Debian's source packages of the very versions the
# Linux build uses, static, for i686-w64-mingw32. Where the archive lists a
# version's source but cannot serve it, the newest version of that source
# package apt can fetch is built instead; the log and the stamp say so, and
# a later run tries the exact version again.
#   bash .ci/win32_deps.sh [BUILD_DIR]      (default build-win32)
# Sources go to BUILD_DIR/deps/src, libraries and headers to
# BUILD_DIR/deps/prefix, where the Windows CMake build finds them. Nothing is
# done when the prefix already holds these versions. zlib is the MinGW one
# (libz-mingw-w64-dev). When apt knows no source packages yet, deb-src
# entries are made from the machine's own apt sources (as root, or through
# sudo).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build-win32}
mkdir -p "$build"
deps=$(cd "$build" && pwd)/deps
prefix=$deps/prefix
host=i686-w64-mingw32
jobs=$(nproc)
start=$SECONDS

# The source package and version behind each library the Linux build links.
# (The machine's own architecture: wine brings i386 copies of some.)
arch=$(dpkg --print-architecture)
lib_packages=(libarchive13 liblzma5 libbz2-1.0 libdeflate0 libb2-1 libexpat1)
sources=()
for p in "${lib_packages[@]}"; do
  v=$(dpkg-query -W -f='${source:Package}=${source:Version}' "$p:$arch" 2>/dev/null) ||
    { echo "$p is not installed: install libarchive-dev, libdeflate-dev, libb2-dev and libexpat1-dev first"; exit 1; }
  sources+=("$v")
done
# The stamp: the wanted versions on its first line, then a line for each
# source built in another version's place ("WANTED: built BUILT instead").
stamp=$prefix/vorn-deps.txt
# Whether a source package of this very version can be fetched now.
fetchable() {
  local scratch ok=1
  scratch=$(mktemp -d)
  (cd "$scratch" && apt-get source -qq --download-only --only-source "$1" >/dev/null 2>&1) && ok=0
  rm -rf "$scratch"
  return $ok
}
up_to_date() {
  [ -f "$stamp" ] && [ "$(head -n1 "$stamp")" = "${sources[*]}" ] || return 1
  local line
  while IFS= read -r line; do
    ! fetchable "${line%%: built *}" ||
      { echo "${line%%: built *} can be fetched now: the Windows libraries are built again"; return 1; }
  done < <(tail -n +2 "$stamp")
}
if up_to_date; then
  echo "Windows libraries up to date in $prefix ($(paste -sd ';' "$stamp" | sed 's/;/; /g'))"
  exit 0
fi

# deb-src entries: the machine's own entries for the archives that serve
# these packages, with their type changed. Only that file is updated.
known() { apt-cache showsrc "${1%%=*}" 2>/dev/null | grep -x "Version: ${1#*=}" >/dev/null; }
missing_src=0
for s in "${sources[@]}"; do known "$s" || missing_src=1; done
if [ $missing_src -eq 1 ]; then
  uris=$(apt-cache policy "${lib_packages[@]}" | awk '$NF == "Packages" && $2 ~ /:\/\// {print $2}' | sort -u)
  list=/etc/apt/sources.list.d/vorn-deb-src.sources
  entries=$(mktemp)
  # shellcheck disable=SC2086
  python3 "$here/apt_deb_src.py" $uris >"$entries"
  as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
  as_root install -m 644 "$entries" "$list"
  rm -f "$entries"
  as_root apt-get update -qq -o Dir::Etc::sourcelist="sources.list.d/${list##*/}" \
    -o Dir::Etc::sourceparts=- -o APT::Get::List-Cleanup=0
fi

rm -rf "$deps/src" "$prefix"
mkdir -p "$deps/src" "$prefix/include" "$prefix/lib"
cd "$deps/src"
# The versions of a source package apt knows, the newest first (in dpkg's order).
versions_newest_first() {
  local v sorted=() i
  for v in $(apt-cache showsrc "$1" | sed -n 's/^Version: //p' | sort -u); do
    i=0
    while [ $i -lt ${#sorted[@]} ] && dpkg --compare-versions "${sorted[$i]}" gt "$v"; do i=$((i + 1)); done
    sorted=("${sorted[@]:0:$i}" "$v" "${sorted[@]:$i}")
  done
  printf '%s\n' "${sorted[@]}"
}
# Each source in its very version, else the newest version apt can fetch.
stand_ins=()
fetch_source() {
  local v
  apt-get source -qq --only-source "$1" >>apt-source.log 2>&1 && return 0
  for v in $(versions_newest_first "${1%%=*}"); do
    [ "${1%%=*}=$v" != "$1" ] || continue
    if apt-get source -qq --only-source "${1%%=*}=$v" >>apt-source.log 2>&1; then
      echo "$1: its source cannot be fetched, built ${1%%=*}=$v instead"
      stand_ins+=("$1: built ${1%%=*}=$v instead")
      return 0
    fi
  done
  cat apt-source.log
  echo "no source of ${1%%=*} can be fetched"
  return 1
}
for s in "${sources[@]}"; do fetch_source "$s"; done
dir_of() { find . -maxdepth 1 -type d -name "$1-*" | head -n1; }

export CC=$host-gcc-posix AR=$host-ar RANLIB=$host-ranlib
export CFLAGS="-O2"
log() { echo "$deps/src/$1.log"; }

build_xz() {
  cd "$(dir_of xz-utils)"
  ./configure --host=$host --prefix="$prefix" --disable-shared --enable-static \
    --disable-xz --disable-xzdec --disable-lzmadec --disable-lzmainfo --disable-lzma-links \
    --disable-scripts --disable-doc --disable-nls --disable-threads
  make -j"$jobs" -C src/liblzma
  make -C src/liblzma install
}

build_bzip2() {
  cd "$(dir_of bzip2)"
  local objs=() pids=()
  for c in blocksort huffman crctable randtable compress decompress bzlib; do
    $CC $CFLAGS -D_FILE_OFFSET_BITS=64 -c $c.c -o $c.o &
    pids+=($!)
    objs+=("$c.o")
  done
  for pid in "${pids[@]}"; do wait "$pid"; done
  $AR rcs "$prefix/lib/libbz2.a" "${objs[@]}"
  cp bzlib.h "$prefix/include/"
}

build_libdeflate() {
  cd "$(dir_of libdeflate)"
  # Its Makefile names the static library so for MinGW.
  make -j"$jobs" CC="$CC" AR="$AR" libdeflatestatic.lib
  cp libdeflatestatic.lib "$prefix/lib/libdeflate.a"
  cp libdeflate.h "$prefix/include/"
}

# BLAKE2s and BLAKE2sp only, in their portable form (no SIMD dispatch, no
# OpenMP); its config.h has nothing this form needs.
build_libb2() {
  cd "$(dir_of libb2)/src"
  mkdir -p ../vorn-config && : >../vorn-config/config.h
  $CC $CFLAGS -I../vorn-config -DSUFFIX= -c blake2s-ref.c -o blake2s-ref.o
  $CC $CFLAGS -I../vorn-config -DSUFFIX= -c blake2sp.c -o blake2sp.o
  $AR rcs "$prefix/lib/libb2.a" blake2s-ref.o blake2sp.o
  cp blake2.h "$prefix/include/"
}

# expat through its CMake build, the library alone. Debian's patches test
# "#if XML_DTD == 1", which the bare #define of CMake's config header breaks:
# the header leaves XML_DTD out and the compiler defines it as 1, as
# configure's header does.
build_expat() {
  cd "$(dir_of expat)"
  [ -f CMakeLists.txt ] || cd expat
  cmake -S . -B vorn-build -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_C_COMPILER="$CC" \
    -DCMAKE_RC_COMPILER=$host-windres -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_TESTS=OFF \
    -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_PKGCONFIG=OFF -DEXPAT_DTD=OFF -DCMAKE_C_FLAGS="$CFLAGS -DXML_DTD=1"
  cmake --build vorn-build -j"$jobs"
  cmake --install vorn-build
}

# Only what the two readers need: no crypto, no iconv, no xml, no other
# compressors, no programs. LZMA_API_STATIC: liblzma is linked in. Debian's
# patches touch configure.ac and Makefile.am only for libarchive's own tests
# and iconv, so the shipped configure stands (no maintainer mode).
build_libarchive() {
  cd "$(dir_of libarchive)"
  CPPFLAGS="-I$prefix/include -DLZMA_API_STATIC" LDFLAGS="-L$prefix/lib" \
    ./configure --host=$host --prefix="$prefix" --disable-shared --enable-static \
    --disable-bsdtar --disable-bsdcat --disable-bsdcpio --disable-acl --disable-xattr \
    --disable-posix-regex-lib --disable-dependency-tracking --disable-maintainer-mode \
    --with-zlib --with-bz2lib --with-lzma --without-libb2 --without-iconv --without-lz4 \
    --without-zstd --without-lzo2 --without-cng --without-mbedtls --without-nettle \
    --without-openssl --without-xml2 --without-expat
  make -j"$jobs" libarchive.la
  # Its own BLAKE2 functions have libb2's names with other parameters: in
  # one static link they would take libb2's place, so they are renamed.
  local renames=()
  for f in blake2s blake2s_init blake2s_init_key blake2s_init_param blake2s_update blake2s_final \
           blake2sp blake2sp_init blake2sp_init_key blake2sp_update blake2sp_final; do
    renames+=(--redefine-sym "_$f=_archive_$f")
  done
  $host-objcopy "${renames[@]}" .libs/libarchive.a "$prefix/lib/libarchive.a"
  cp libarchive/archive.h libarchive/archive_entry.h "$prefix/include/"
}

# Each build in a subshell of its own that stops at its first failure (not
# under "if", which would switch errexit off inside it).
run() {
  ( set -e; "build_$1" ) >"$(log "$1")" 2>&1 &
  if ! wait $!; then
    tail -n 40 "$(log "$1")"
    echo "building $1 for Windows failed; the whole log is $(log "$1")"
    return 1
  fi
}

# libarchive's configure looks for liblzma and libbz2, so they come first.
pids=()
for lib in xz bzip2 libdeflate libb2 expat; do
  run $lib &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid"; done
run libarchive

{ echo "${sources[*]}"; [ ${#stand_ins[@]} -eq 0 ] || printf '%s\n' "${stand_ins[@]}"; } >"$stamp"
echo "Windows libraries built in $((SECONDS - start)) s into $prefix ($(paste -sd ';' "$stamp" | sed 's/;/; /g'))"
