#!/bin/sh
# Benchmark of the main jobs against their floors; the options and the
# floors are described at the head of bench/collection_bench.py.
#
#     bench/collection_bench.sh [SCRATCH] [--build DIR] [--results FILE] [--quick] ...
exec python3 "$(dirname "$0")/collection_bench.py" "$@"
