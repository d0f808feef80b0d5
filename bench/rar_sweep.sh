#!/bin/sh
# RAR scan against unar over a sweep of member counts; see bench/rar_sweep.py.
#
#     bench/rar_sweep.sh [SCRATCH] [--build DIR] [--results FILE] [--quick] ...
exec python3 "$(dirname "$0")/rar_sweep.py" "$@"
