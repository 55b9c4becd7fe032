#!/usr/bin/env bash
# The offline painter: paint-and-encode time of a 768×1152 cover (p50/p95 per style and overall).
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build-bench}
BIN="$BUILD/bench/mz-bench-images"
if [ ! -x "$BIN" ]; then
  echo "missing $BIN (build with -DMZ_BUILD_BENCH=ON)"
  exit 0
fi
"$BIN" --rounds "${BENCH_ROUNDS:-4}"
