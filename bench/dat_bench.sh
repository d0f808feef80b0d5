#!/bin/sh
# DAT loading: time and peak memory for generated DATs; see bench/dat_bench.py.
#
#     bench/dat_bench.sh [SCRATCH] [--build DIR] [--results FILE] [--quick] [--entries N] ...
exec python3 "$(dirname "$0")/dat_bench.py" "$@"
