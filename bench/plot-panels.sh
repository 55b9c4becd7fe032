#!/usr/bin/env bash
# The plot panels: per-frame script time while a node of a 500-node, 800-relation storyline is
# dragged, and the time the timeline panel takes to show 2,000 events, in headless Chromium against
# a real mz-service.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
[ -f ui/dist/index.html ] || npm run --silent build
export MZ_SERVICE_BIN=${MZ_SERVICE_BIN:-$BUILD/service/mz-service}
node bench/plot-panels.mjs "$@"
