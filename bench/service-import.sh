#!/usr/bin/env bash
# Book file library without HTTP: import of a 3 MB TXT novel (UTF-8 and GBK), the Word .doc
# export and its re-import, and a zip of every chapter.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build-bench}
BIN="$BUILD/bench/mz-bench-import"
if [ ! -x "$BIN" ]; then
  echo "missing $BIN (build with -DMZ_BUILD_BENCH=ON)"
  exit 0
fi
"$BIN" --benchmark_min_time=1
