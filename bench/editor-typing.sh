#!/usr/bin/env bash
# Chapter editor figures in headless Chromium against a real mz-service: keystroke-to-committed-
# transaction latency (p50/p95) in chapters of 10,000, 100,000 and 300,000 characters, with plain
# keys and with input-method compositions, and the time to open a 300,000-character chapter.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
[ -f ui/dist/index.html ] || npm run --silent build
export MZ_SERVICE_BIN=${MZ_SERVICE_BIN:-$BUILD/service/mz-service}
node bench/editor-typing.mjs "$@"
