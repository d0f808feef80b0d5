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
# Committed regression inputs seed their targets as well.
for d in "$here"/regressions/*/; do
  [ -d "$d" ] || continue
  t=$(basename "$d")
  mkdir -p "$out/$t"
  find "$d" -maxdepth 1 -type f -exec cp {} "$out/$t/" \;
done
