#!/usr/bin/env bash
# Interface start-up: time from navigation start to the first page painted in headless Chromium,
# and the size of what the start page loads before any route (against a stated budget).
# The desktop host adds its own figure through bench/ui-startup-host.sh when that script exists.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
[ -f ui/dist/index.html ] || npm run --silent build
export MZ_SERVICE_BIN=${MZ_SERVICE_BIN:-$BUILD/service/mz-service}
node bench/ui-startup.mjs "$@"
if [ -f bench/ui-startup-host.sh ]; then
  # Hook for the host: the same "mz-first-page" performance mark, read inside the desktop window.
  BUILD="$BUILD" bash bench/ui-startup-host.sh
fi
