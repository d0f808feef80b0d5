#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a bounded time, all at
# once: run.sh [SECONDS-PER-TARGET] [BUILD-DIR]
# Fails when any target reports a crash, leak, timeout, memory blow-up or
# sanitizer finding; prints each target's executions and coverage.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
seconds=${1:-90}
build=${2:-$root/build-fuzz}

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DVORN_FUZZ=ON -DBUILD_TESTING=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target fuzz_all -j"$(nproc)"

corpus=$build/fuzz-corpus
findings=$build/fuzz-findings
logs=$build/fuzz-logs
rm -rf "$findings" "$logs"
mkdir -p "$corpus" "$findings" "$logs"
bash "$here/seed.sh" "$build/fuzz/fuzz_seeds" "$corpus"

targets=()
for exe in "$build"/fuzz/fuzz_*; do
  name=$(basename "$exe")
  [ "$name" = fuzz_seeds ] && continue
  [ -x "$exe" ] && [ -f "$exe" ] && targets+=("${name#fuzz_}")
done

pids=()
for t in "${targets[@]}"; do
  mkdir -p "$corpus/$t"
  # libarchive asks malloc for absurd sizes on some damaged input, and
  # copes with the refusal.
  asan=detect_leaks=1:abort_on_error=0
  [ "$t" = libarchive_reader ] && asan=$asan:allocator_may_return_null=1
  ASAN_OPTIONS=$asan UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=3072 \
      -print_final_stats=1 -artifact_prefix="$findings/$t-" "$corpus/$t" >"$logs/$t.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  rc=0
  wait "${pids[$i]}" || rc=$?
  last=$(grep -E '^#[0-9]+' "$logs/$t.log" | tail -1 || true)
  echo "fuzz $t: exit $rc; $last"
  if [ "$rc" -ne 0 ] || ls "$findings/$t-"* >/dev/null 2>&1; then
    failed=1
    echo "---- fuzz $t found a fault; end of its log:"
    tail -60 "$logs/$t.log"
    ls -l "$findings/$t-"* 2>/dev/null || true
  fi
done
[ "$failed" -eq 0 ] && echo "fuzz: ${#targets[@]} targets ran ${seconds}s each, no finding"
exit "$failed"
