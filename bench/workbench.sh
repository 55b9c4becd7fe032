#!/usr/bin/env bash
# The chapter generation workbench writing five chapters of 2,400 words unattended with the
# offline writer, in headless Chromium against a real mz-service: wall time, where it goes, and the
# longest task on the interface's main thread.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
[ -f ui/dist/index.html ] || npm run --silent build
export MZ_SERVICE_BIN=${MZ_SERVICE_BIN:-$BUILD/service/mz-service}
node bench/workbench.mjs "$@"
