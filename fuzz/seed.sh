#!/usr/bin/env bash
# Fills the seed corpora: seed.sh SEED-PROGRAM OUTPUT-DIR
# The seed program (fuzz_seeds) writes inputs built from the test fixtures;
# the RAR corpus of the shared folder and the RAR test fixtures are copied
# when they are there.
set -euo pipefail
seeds=$1
out=$2
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
"$seeds" "$out"

shared="$here/../../shared/corpus/rar"
mkdir -p "$out/rar_archive" "$out/rar_decoder"
if [ -d "$shared" ]; then
  find "$shared" -maxdepth 1 -type f -iname '*.rar' -exec cp {} "$out/rar_archive/" \;
else
  echo "seed.sh: no shared RAR corpus at $shared, skipping it"
fi
if [ -d "$here/../tests/rar" ]; then
  find "$here/../tests/rar" -type f -iname '*.rar' -exec cp {} "$out/rar_archive/" \;
fi
# Committed regression inputs seed their targets as well.
for d in "$here"/regressions/*/; do
  [ -d "$d" ] || continue
  t=$(basename "$d")
  mkdir -p "$out/$t"
  find "$d" -maxdepth 1 -type f -exec cp {} "$out/$t/" \;
done
