#!/usr/bin/env bash
# mz-service under load on loopback: chapterSaveContent of a 10,000-character chapter with 1, 8
# and 32 concurrent authors beside "/writing/sync/ping" in the same run, then a 3 MB TXT import
# over HTTP. Prints figures only. BENCH_SECONDS sets the length of each measurement (default 5).
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build-bench}
SERVICE="$BUILD/service/mz-service"
CLIENT="$BUILD/bench/mz-bench-service-load"
for f in "$SERVICE" "$CLIENT"; do
  if [ ! -x "$f" ]; then
    echo "missing $f (build with -DMZ_BUILD_BENCH=ON)"
    exit 0
  fi
done

DATA=$(mktemp -d "${TMPDIR:-/tmp}/mz-bench-service.XXXXXX")
LOG="$DATA/service.log"
"$SERVICE" --host 127.0.0.1 --port 0 --data "$DATA/data" >"$LOG" 2>&1 &
PID=$!
cleanup() {
  kill "$PID" 2>/dev/null
  wait "$PID" 2>/dev/null
  rm -rf "$DATA"
}
trap cleanup EXIT

ORIGIN=""
for _ in $(seq 1 100); do
  ORIGIN=$(sed -n 's/^mz-service listening on \(http:[^ ]*\).*/\1/p' "$LOG" | head -n1)
  [ -n "$ORIGIN" ] && break
  if ! kill -0 "$PID" 2>/dev/null; then
    echo "mz-service did not start:"; cat "$LOG"; exit 0
  fi
  sleep 0.1
done
if [ -z "$ORIGIN" ]; then
  echo "mz-service did not report its address:"; cat "$LOG"; exit 0
fi

"$CLIENT" --origin "$ORIGIN" --authors "${BENCH_AUTHORS:-1,8,32}" --seconds "${BENCH_SECONDS:-5}" \
  --chars 10000 --import-mb 3
