#!/usr/bin/env bash
# The ranking store at size on SQLite: mz-bench-rank fills a data folder with 90 days × 5 platforms
# × 20 lists × 200 books (timed, with the built-in sample data's generation beside it), then
# mz-service serves it on loopback and the list and analysis calls are timed (p50 / p95; goal
# p95 under 50 ms each), with the spreadsheet export. BENCH_REPEAT sets the calls per figure.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build-bench}
SERVICE="$BUILD/service/mz-service"
CLIENT="$BUILD/bench/mz-bench-rank"
for f in "$SERVICE" "$CLIENT"; do
  if [ ! -x "$f" ]; then
    echo "missing $f (build with -DMZ_BUILD_BENCH=ON)"
    exit 0
  fi
done
DATA=$(mktemp -d "${TMPDIR:-/tmp}/mz-bench-rank.XXXXXX")
PID=""
cleanup() {
  [ -n "$PID" ] && { kill "$PID" 2>/dev/null; wait "$PID" 2>/dev/null; }
  rm -rf "$DATA"
}
trap cleanup EXIT

"$CLIENT" generate --data "$DATA" || exit 0
"$SERVICE" --host 127.0.0.1 --port 0 --data "$DATA" >"$DATA/service.log" 2>&1 &
PID=$!
ORIGIN=""
for _ in $(seq 1 100); do
  ORIGIN=$(sed -n 's/^mz-service listening on \(http:[^ ]*\).*/\1/p' "$DATA/service.log" | head -n1)
  [ -n "$ORIGIN" ] && break
  sleep 0.1
done
[ -z "$ORIGIN" ] && { echo "mz-service did not start"; cat "$DATA/service.log"; exit 0; }
"$CLIENT" query --origin "$ORIGIN"
