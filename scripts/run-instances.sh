#!/usr/bin/env bash
# Two mz-service instances on one throwaway PostgreSQL cluster, on ports 4415 and 4416 (PORTS to
# change). Both serve the same authors; Ctrl-C stops them and removes the cluster and data.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
service_bin="$BUILD/service/mz-service"
[ -x "$service_bin" ] || { echo "build first: make build" >&2; exit 1; }
read -r -a ports <<<"${PORTS:-4415 4416}"
work=$(mktemp -d /tmp/mz-instances.XXXXXX)
pgdir=$(mktemp -d /tmp/mz-pg.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  bash scripts/pg-cluster.sh stop "$pgdir"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
url=$(bash scripts/pg-cluster.sh start "$pgdir")
echo "PostgreSQL: $url (folder $pgdir)"
mkdir -p "$work/uploads"
for port in "${ports[@]}"; do
  MZ_SERVICE_DATABASE=$url MZ_SERVICE_UPLOADS_DIR=$work/uploads \
    "$service_bin" --host 127.0.0.1 --port "$port" --data "$work/data-$port" &
  pids+=($!)
done
wait
