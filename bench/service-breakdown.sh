#!/usr/bin/env bash
# The book breakdown with a generated 3 MB novel: upload and split time, offline analysis in
# chapters per second, PDF export time of 100 analysed chapters.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build-bench}
BIN="$BUILD/bench/mz-bench-breakdown"
if [ ! -x "$BIN" ]; then
  echo "missing $BIN (build with -DMZ_BUILD_BENCH=ON)"
  exit 0
fi
"$BIN" --rounds "${BENCH_ROUNDS:-3}"
