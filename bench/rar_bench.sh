#!/bin/sh
# The RAR reader against unar on the corpus, archive by archive; see bench/rar_bench.py.
#
#     bench/rar_bench.sh [SCRATCH] [--build DIR] [--results FILE] [--quick] [--rar-corpus DIR] ...
exec python3 "$(dirname "$0")/rar_bench.py" "$@"
