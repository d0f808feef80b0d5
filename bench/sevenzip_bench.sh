#!/bin/sh
# 7z reading speed: VornMSX2 scan beside `7zz t`; see bench/sevenzip_bench.py.
#
#     bench/sevenzip_bench.sh [SCRATCH] [--build DIR] [--results FILE] [--quick] [--images N] ...
exec python3 "$(dirname "$0")/sevenzip_bench.py" "$@"
