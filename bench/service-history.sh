#!/usr/bin/env bash
# Chapter history bytes added by an hour of typing (a save every 2 s in a 10,000-character chapter).
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build-bench}
BIN="$BUILD/bench/mz-bench-history"
[ -x "$BIN" ] || { echo "missing $BIN (build with -DMZ_BUILD_BENCH=ON)"; exit 0; }
"$BIN"
