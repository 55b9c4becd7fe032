#!/usr/bin/env bash
# The home page: time from navigation to every card filled, in headless Chromium against a real
# mz-service holding an author with 50 books and a year of writing days.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
[ -f ui/dist/index.html ] || npm run --silent build
export MZ_SERVICE_BIN=${MZ_SERVICE_BIN:-$BUILD/service/mz-service}
node bench/home-page.mjs "$@"
