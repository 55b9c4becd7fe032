#!/usr/bin/env bash
# Desktop host figures: cold start to the page's load event against a bare WebKitGTK window that
# loads the same start page from a custom scheme (same run, alternating), resident memory of the
# main window at rest, and the time to serve the largest embedded asset. Figures only.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build-bench}
RUNS=${RUNS:-5}
REST_SECONDS=${REST_SECONDS:-5}
host="$BUILD/host/platform/gtk/mozhan-writing"
bare="$BUILD/bench/mz-bench-host-bare"
assets="$BUILD/bench/mz-bench-host-assets"

if [ -z "${DISPLAY:-}" ] && [ -z "${MZ_BENCH_INNER:-}" ]; then
  if ! command -v xvfb-run >/dev/null; then echo "host bench: no display and no xvfb-run; skipped"; exit 0; fi
  MZ_BENCH_INNER=1 exec xvfb-run -a -s "-screen 0 1920x1200x24" dbus-run-session -- bash "$0" "$@"
fi

if [ -x "$assets" ]; then
  echo "--- serving embedded assets"
  "$assets" --benchmark_min_time=0.5s 2>&1 | grep -E '^(serve|Benchmark|-)' || true
fi

for b in "$host" "$bare"; do
  [ -x "$b" ] || { echo "host bench: $b is not built; start-up figures skipped"; exit 0; }
done

now_ms() { date +%s%3N; }

# Resident memory (kB) of a process and all its descendants (the web and network processes).
tree_rss() {
  local total=0 pid kids
  local queue=("$1")
  while [ ${#queue[@]} -gt 0 ]; do
    pid=${queue[0]}; queue=("${queue[@]:1}")
    local rss
    rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)
    total=$((total + ${rss:-0}))
    kids=$(ps -o pid= --ppid "$pid" 2>/dev/null | tr -d ' ')
    for k in $kids; do queue+=("$k"); done
  done
  echo "$total"
}

# run_once BINARY MEASURE_RSS -> prints "startup_ms rss_kb"
run_once() {
  local bin=$1 rss_wanted=$2 dir log pid t0 t1 line rss=0
  dir=$(mktemp -d)
  log="$dir/stderr"
  mkdir -p "$dir/data" "$dir/config" "$dir/cache"
  t0=$(now_ms)
  HOME="$dir" XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config" XDG_CACHE_HOME="$dir/cache" \
    MESA_SHADER_CACHE_DISABLE=true MZ_TRACE_STARTUP=1 MZ_SERVICE_ORIGIN=http://127.0.0.1:9 "$bin" 2>"$log" >/dev/null &
  pid=$!
  line=""
  for _ in $(seq 1 3000); do
    line=$(grep -m1 '^mz-startup load-finished' "$log" 2>/dev/null || true)
    [ -n "$line" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.01
  done
  if [ -z "$line" ]; then
    kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
    rm -rf "$dir" 2>/dev/null
    echo "fail 0"
    return
  fi
  t1=${line##* }
  if [ "$rss_wanted" = 1 ]; then
    sleep "$REST_SECONDS"
    rss=$(tree_rss "$pid")
  fi
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
  rm -rf "$dir" 2>/dev/null
  echo "$((t1 - t0)) $rss"
}

median() { sort -n | awk '{a[NR]=$1} END {if (NR==0) {print "n/a"} else if (NR%2) {print a[(NR+1)/2]} else {print int((a[NR/2]+a[NR/2+1])/2)}}'; }

echo "--- cold start to load (fresh profile each run, $RUNS runs each, alternating)"
host_times=() bare_times=()
for i in $(seq 1 "$RUNS"); do
  read -r h _ < <(run_once "$host" 0)
  read -r b _ < <(run_once "$bare" 0)
  [ "$h" != fail ] && host_times+=("$h")
  [ "$b" != fail ] && bare_times+=("$b")
  echo "run $i: host ${h} ms, bare web view ${b} ms"
done
hm=$(printf '%s\n' "${host_times[@]}" | median)
bm=$(printf '%s\n' "${bare_times[@]}" | median)
echo "median: host $hm ms, bare web view $bm ms"
if [[ $hm =~ ^[0-9]+$ && $bm =~ ^[0-9]+$ && $bm -gt 0 ]]; then
  awk -v h="$hm" -v b="$bm" 'BEGIN { printf "ratio host / bare: %.2f\n", h / b }'
fi

echo "--- resident memory at rest (${REST_SECONDS} s after load; UI process + web + network processes)"
read -r _ hr < <(run_once "$host" 1)
read -r _ br < <(run_once "$bare" 1)
echo "host main window: $((hr / 1024)) MiB, bare web view: $((br / 1024)) MiB"
