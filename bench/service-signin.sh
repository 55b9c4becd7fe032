#!/usr/bin/env bash
# mz-service under a sign-in flood: 8 clients send wrong passwords while ping and chapter saves
# are timed, first with the sign-in throttle as it ships, then with the throttle opened wide so
# that only the lane of password checks stands between the flood and the other requests. Prints
# figures only. BENCH_SECONDS sets the length of each measurement (default 5).
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build-bench}
SERVICE="$BUILD/service/mz-service"
CLIENT="$BUILD/bench/mz-bench-signin-flood"
for f in "$SERVICE" "$CLIENT"; do
  if [ ! -x "$f" ]; then
    echo "missing $f (build with -DMZ_BUILD_BENCH=ON)"
    exit 0
  fi
done

flood() {  # flood LABEL [ENV...]
  local label=$1; shift
  local data log pid origin=""
  data=$(mktemp -d "${TMPDIR:-/tmp}/mz-bench-signin.XXXXXX")
  log="$data/service.log"
  env "$@" "$SERVICE" --host 127.0.0.1 --port 0 --data "$data/data" >"$log" 2>&1 &
  pid=$!
  for _ in $(seq 1 100); do
    origin=$(sed -n 's/^mz-service listening on \(http:[^ ]*\).*/\1/p' "$log" | head -n1)
    [ -n "$origin" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "--- $label"
  if [ -n "$origin" ]; then
    "$CLIENT" --origin "$origin" --clients 8 --seconds "${BENCH_SECONDS:-5}"
    echo "  service peak memory: $(sed -n 's/^VmHWM:[[:space:]]*//p' "/proc/$pid/status")"
  else
    echo "mz-service did not start:"; cat "$log"
  fi
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  rm -rf "$data"
}

flood "sign-in throttle as shipped"
flood "throttle opened wide (password lane only)" \
  MZ_SERVICE_SIGNIN_MAX_FAILURES=1000000 MZ_SERVICE_SIGNIN_MAX_FAILURES_PER_ADDRESS=1000000
