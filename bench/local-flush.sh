#!/usr/bin/env bash
# flushPending of 1,000 queued chapters against a local mz-service (chapters per second).
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
export MZ_SERVICE_BIN=${MZ_SERVICE_BIN:-$BUILD/service/mz-service}
if [ ! -x "$MZ_SERVICE_BIN" ]; then
  echo "local-flush: no mz-service at $MZ_SERVICE_BIN; skipped"
  exit 0
fi
node bench/local-bench.mjs flush
