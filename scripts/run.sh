#!/usr/bin/env bash
# Starts the local mz-service and the desktop window. Without a display the interface stays in
# browser mode, served by mz-service at the printed address.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
origin=${MZ_SERVICE_ORIGIN:-http://127.0.0.1:4415}
export MZ_SERVICE_ORIGIN=$origin

service_pid=""
if [ -x "$BUILD/service/mz-service" ]; then
  "$BUILD/service/mz-service" --ui-dir "$PWD/ui/dist" &
  service_pid=$!
  trap '[ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null; wait 2>/dev/null' EXIT INT TERM
else
  echo "run: mz-service is not built yet" >&2
fi

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x "$BUILD/host/platform/gtk/mozhan-writing" ]; then
  "$BUILD/host/platform/gtk/mozhan-writing"
else
  [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && echo "run: no display here; the interface runs in browser mode."
  echo "run: open $origin/ in a browser (Ctrl+C stops the service)."
  [ -n "$service_pid" ] && wait "$service_pid"
fi
