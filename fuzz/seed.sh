#!/usr/bin/env bash
# Fills the seed corpora: seed.sh SEED-PROGRAM OUTPUT-DIR
# The seed program (fuzz_seeds) writes inputs built from the test fixtures
# and slices the packed members of the shared RAR corpus, when it is there,
# into decoder inputs; the corpus archives themselves seed the archive target.
set -euo pipefail
seeds=$1
out=$2
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out/rar_archive"

shared="$here/../../shared/corpus/rar"
rars=()
if [ -d "$shared" ]; then
  while IFS= read -r -d '' f; do rars+=("$f"); done < <(find "$shared" -maxdepth 1 -type f -iname '*.rar' -print0)
  [ ${#rars[@]} -gt 0 ] && cp "${rars[@]}" "$out/rar_archive/"
else
  echo "seed.sh: no shared RAR corpus at $shared, skipping it"
fi
"$seeds" "$out" ${rars[@]+"${rars[@]}"}
# The modern corpus seeds the libarchive reader.
modern="$here/../../shared/corpus/modern"
if [ -d "$modern" ]; then
  mkdir -p "$out/libarchive_reader"
  find "$modern" -maxdepth 1 -type f \( -iname '*.7z' -o -iname '*.rar' \) -exec cp {} "$out/libarchive_reader/" \;
fi
# The shared DAT lists, and small ones of each format, seed the DAT loader.
mkdir -p "$out/dat_loader"
dats="$here/../../shared/corpus/dat"
if [ -d "$dats" ]; then
  find "$dats" -maxdepth 1 -type f \( -name '*.xml' -o -name '*.dat' \) -exec cp {} "$out/dat_loader/" \;
fi
printf 'clrmamepro ( name "s" )\ngame ( name "A" rom ( name a.rom size 16384 crc 1a2b3c4d sha1 %s ) )\n' \
  0123456789abcdef0123456789abcdef01234567 >"$out/dat_loader/text.dat"
printf '<datafile><header><name>s</name></header><game name="A &amp; B"><rom name="a" size="16384" crc="1"/></game></datafile>\n' \
  >"$out/dat_loader/logiqx.xml"
printf '<softwarelist name="s"><software name="a"><description>A</description><part name="c"><dataarea name="rom"><rom name="a" size="16384" crc="1"/></dataarea></part></software></softwarelist>\n' \
  >"$out/dat_loader/softlist.xml"
# Committed regression inputs seed their targets as well.
for d in "$here"/regressions/*/; do
  [ -d "$d" ] || continue
  t=$(basename "$d")
  mkdir -p "$out/$t"
  find "$d" -maxdepth 1 -type f -exec cp {} "$out/$t/" \;
done
