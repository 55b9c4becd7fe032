#!/usr/bin/env bash
# Benchmarks: prints figures and ratios; never a pass/fail verdict.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build-bench}
make --no-print-directory build BUILD="$BUILD" CMAKE_FLAGS="-DMZ_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release"
for b in bench/*.sh; do
  [ -f "$b" ] || continue
  echo "=== $b"
  BUILD="$BUILD" bash "$b"
done
