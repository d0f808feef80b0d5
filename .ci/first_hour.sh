#!/usr/bin/env bash
# What a newcomer does first, checked: the README's run command exactly as
# written (only the collection's placeholder path is replaced) in a fresh
# clone of what is committed; `cmake --install` with a prefix and with
# DESTDIR; the Debian package from cpack, installed with dpkg, run as a
# normal user, removed again. Run as root, from the top of the source tree.
set -euo pipefail
src=$(pwd)
scratch=$(mktemp -d /tmp/vorn-first-hour-XXXXXX)
chmod 755 "$scratch"
trap 'rm -rf "$scratch"' EXIT
fail() { echo "first hour: $*"; exit 1; }

git clone -q "$src" "$scratch/VornMSX2"

# A collection of one file the catalogue does not know; scand lists it with
# its CRC-32 (read off gzip's trailer, least significant byte first).
coll=$scratch/collection
mkdir -p "$coll"
{ printf AB; head -c 16382 /dev/zero; } >"$coll/probe.rom"
crc=$(gzip -c "$coll/probe.rom" | tail -c 8 | head -c 4 | od -An -tx4 | tr -d ' \n')

run_command=$(grep -m1 '^    cmake -S \. -B build -DCMAKE_BUILD_TYPE=Release' "$src/README.md" | sed 's/^    //') ||
  fail "no run command in README.md"
case "$run_command" in */path/to/collection*) ;; *) fail "the run command names no /path/to/collection" ;; esac
(cd "$scratch/VornMSX2" && bash -euo pipefail -c "${run_command//\/path\/to\/collection/$coll}")
[ "$(cat "$coll/MSX2Scan.txt")" = "\"$crc probe\"," ] || fail "the run command's scan listing is wrong"
# Only the program was built.
build=$scratch/VornMSX2/build
if ls "$build"/test_* >/dev/null 2>&1 || [ -d "$build/fuzz" ] || [ -d "$build/bench" ]; then
  fail "the run command built more than the program"
fi

# The installation rules, with a prefix and with DESTDIR.
expected_tree='bin/VornMSX2
share/doc/vornmsx2/README.md
share/doc/vornmsx2/VornInfo.cfg
share/man/man1/VornMSX2.1'
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
[ "$(cd "$scratch/prefix" && find . -type f | sed 's|^\./||' | sort)" = "$expected_tree" ] ||
  fail "cmake --install --prefix installed the wrong files"
DESTDIR=$scratch/dest cmake --install "$build" >/dev/null
[ "$(cd "$scratch/dest/usr/local" && find . -type f | sed 's|^\./||' | sort)" = "$expected_tree" ] ||
  fail "DESTDIR=... cmake --install installed the wrong files"
[ "$(find "$scratch/dest" -type f | wc -l)" -eq 4 ] || fail "DESTDIR: files outside the prefix"

# The Debian package: its dependencies, an installation, the installed
# program as nobody (its record goes to that user's data directory), removal.
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/vornmsx2_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
echo "vornmsx2 depends on: $depends"
grep -q 'zlib1g' <<<"$depends" || fail "the package does not depend on zlib1g"
dpkg -i "$deb" >/dev/null
user_home=$scratch/home
user_coll=$scratch/user-collection
mkdir -m 777 "$user_home" "$user_coll"
cp "$coll/probe.rom" "$user_coll/"
chmod 666 "$user_coll/probe.rom"
version_out=$(VornMSX2 --version 2>&1) || true
user_out=$(cd "$user_coll" && setpriv --reuid=65534 --regid=65534 --clear-groups \
  env HOME="$user_home" /usr/bin/VornMSX2 list 2>/dev/null) || true
[ -f /usr/share/man/man1/VornMSX2.1 ] && manual=yes || manual=no
dpkg -r vornmsx2 >/dev/null
[ "$version_out" = "$("$build/VornMSX2" --version 2>&1)" ] || fail "the installed program's --version differs"
[ "$manual" = yes ] || fail "the package holds no manual page"
[ -d "$user_home/.local/share/VornMSX2" ] || fail "the installed program made no home for a normal user: $user_out"
grep -q "^Cannot open $user_home/.local/share/VornMSX2/VornInfo.cfg, Using Default Settings\$" <<<"$user_out" ||
  fail "the installed program read its classification file elsewhere: $user_out"
[ ! -e /usr/bin/VornMSX2 ] || fail "dpkg -r left /usr/bin/VornMSX2"
echo "first hour: run command, install, DESTDIR and Debian package all fine"
