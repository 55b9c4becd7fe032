#!/usr/bin/env bash
# mz-service AI streams on loopback: time to the first character and characters per second with
# 1 and 16 offline streams, chapter saves beside 16 streams against saves alone, and the relay's
# first-piece overhead against a fake OpenAI-compatible service. Prints figures only.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build-bench}
SERVICE="$BUILD/service/mz-service"
CLIENT="$BUILD/bench/mz-bench-service-ai"
for f in "$SERVICE" "$CLIENT"; do
  if [ ! -x "$f" ]; then
    echo "missing $f (build with -DMZ_BUILD_BENCH=ON)"
    exit 0
  fi
done

DATA=$(mktemp -d "${TMPDIR:-/tmp}/mz-bench-ai.XXXXXX")
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  rm -rf "$DATA"
}
trap cleanup EXIT

"$CLIENT" fake >"$DATA/fake.port" 2>&1 &
PIDS+=($!)
for _ in $(seq 1 50); do [ -s "$DATA/fake.port" ] && break; sleep 0.1; done
FAKE_PORT=$(head -n1 "$DATA/fake.port")

start() { # name, extra environment...
  local name=$1; shift
  env MZ_AI_RATE_LIMIT=100000 "$@" "$SERVICE" --host 127.0.0.1 --port 0 --data "$DATA/$name" >"$DATA/$name.log" 2>&1 &
  PIDS+=($!)
  local origin=""
  for _ in $(seq 1 100); do
    origin=$(sed -n 's/^mz-service listening on \(http:[^ ]*\).*/\1/p' "$DATA/$name.log" | head -n1)
    [ -n "$origin" ] && break
    sleep 0.1
  done
  echo "$origin"
}
ORIGIN=$(start offline)
RELAY=$(start relay MZ_AI_UPSTREAM_URL="http://127.0.0.1:$FAKE_PORT/v1" MZ_AI_UPSTREAM_KEY=bench-key MZ_AI_UPSTREAM_MODELS=m)
if [ -z "$ORIGIN" ] || [ -z "$RELAY" ]; then
  echo "mz-service did not start"; cat "$DATA"/*.log; exit 0
fi
"$CLIENT" --origin "$ORIGIN" --relay-origin "$RELAY" --fake-port "$FAKE_PORT" --seconds "${BENCH_SECONDS:-5}"
