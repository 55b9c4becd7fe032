#!/usr/bin/env bash
# Starts the local mz-service and the desktop window. Without a display the interface stays in
# browser mode, served by mz-service at the printed address.
#   MZ_SERVICE_ORIGIN  the service the interface talks to (default http://127.0.0.1:4415); a local
#                      mz-service is started when it points at this machine
#   MZ_DEV=1           the window loads the interface from the development server on port 4414
# Arguments are handed to the desktop host (WebKitWebDriver starts this script with --automation).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
origin=${MZ_SERVICE_ORIGIN:-http://127.0.0.1:4415}
origin=${origin%/}
export MZ_SERVICE_ORIGIN=$origin

service_bin="$BUILD/service/mz-service"
host_bin="$BUILD/host/platform/gtk/mozhan-writing"

service_pid=""
stop_service() {
  if [ -n "$service_pid" ] && kill -0 "$service_pid" 2>/dev/null; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
}
trap stop_service EXIT
trap 'exit 130' INT TERM

# A local service only for a loopback http origin: http://127.0.0.1:PORT or http://localhost:PORT.
if [[ $origin =~ ^http://(127\.0\.0\.1|localhost)(:([0-9]+))?$ ]]; then
  port=${BASH_REMATCH[3]:-80}
  if [ -x "$service_bin" ]; then
    "$service_bin" --host 127.0.0.1 --port "$port" --ui-dir "$PWD/ui/dist" &
    service_pid=$!
    for _ in $(seq 1 50); do
      curl -fs -o /dev/null "$origin/" 2>/dev/null && break
      kill -0 "$service_pid" 2>/dev/null || { echo "run: mz-service stopped at start" >&2; exit 1; }
      sleep 0.1
    done
  else
    echo "run: mz-service is not built ($service_bin); build it with 'make build'" >&2
  fi
else
  echo "run: using the service at $origin"
fi

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display here; the desktop window cannot open, the interface runs in browser mode."
  if [ -n "$service_pid" ]; then
    echo "run: open $origin/ in a browser (Ctrl+C stops the service)."
    wait "$service_pid"
  fi
  exit 0
fi

if [ ! -x "$host_bin" ]; then
  echo "run: the desktop host is not built ($host_bin)" >&2
  [ -n "$service_pid" ] && { echo "run: browser mode at $origin/ (Ctrl+C stops the service)."; wait "$service_pid"; }
  exit 1
fi
"$host_bin" "$@"
