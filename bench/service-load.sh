#!/usr/bin/env bash
# mz-service under load on loopback: chapterSaveContent of a 10,000-character chapter with 1, 8
# and 32 concurrent authors beside "/writing/sync/ping" in the same run, on SQLite (then a 3 MB
# TXT import over HTTP), on PostgreSQL with one instance, and on PostgreSQL with two instances
# (each author's saves go to one of them). The PostgreSQL cluster is a throwaway one in a
# temporary folder, with fsync on. Prints figures only, with the CPU time each request cost the
# service, the client and PostgreSQL. BENCH_SECONDS sets the length of each measurement
# (default 5); BENCH_ENGINES=sqlite skips PostgreSQL.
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
PGDIR=$(mktemp -d /tmp/mz-bench-pg.XXXXXX)
PIDS=()
stop_services() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  PIDS=()
}
cleanup() {
  stop_services
  bash scripts/pg-cluster.sh stop "$PGDIR"
  rm -rf "$DATA"
}
trap cleanup EXIT

# start_service NAME [ARGS...]: starts an instance, sets ORIGIN.
start_service() {
  local name=$1; shift
  local log="$DATA/$name.log"
  "$SERVICE" --host 127.0.0.1 --port 0 --data "$DATA/$name" "$@" >"$log" 2>&1 &
  local pid=$!
  PIDS+=("$pid")
  ORIGIN=""
  for _ in $(seq 1 100); do
    ORIGIN=$(sed -n 's/^mz-service listening on \(http:[^ ]*\).*/\1/p' "$log" | head -n1)
    [ -n "$ORIGIN" ] && return 0
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "mz-service did not start:"; cat "$log"; return 1
    fi
    sleep 0.1
  done
  echo "mz-service did not report its address:"; cat "$log"; return 1
}

load() {
  "$CLIENT" --origin "$1" --authors "${BENCH_AUTHORS:-1,8,32}" --seconds "${BENCH_SECONDS:-5}" \
    --chars 10000 --import-mb "$2" --service-pids "$(IFS=,; echo "${PIDS[*]}")"
}

echo "--- SQLite"
start_service sqlite && load "$ORIGIN" 3
stop_services

[ "${BENCH_ENGINES:-}" = sqlite ] && exit 0
if ! PGURL=$(bash scripts/pg-cluster.sh start "$PGDIR"); then
  echo "PostgreSQL cluster did not start: PostgreSQL figures skipped"
  exit 0
fi
psql -q "$PGURL" -c "CREATE DATABASE one" -c "CREATE DATABASE two" >/dev/null
echo "--- PostgreSQL, one instance"
start_service pg1 --database "${PGURL%/postgres}/one" && load "$ORIGIN" 0
stop_services
echo "--- PostgreSQL, two instances"
start_service pg2a --database "${PGURL%/postgres}/two" && A=$ORIGIN &&
  start_service pg2b --database "${PGURL%/postgres}/two" && load "$A,$ORIGIN" 0
stop_services
