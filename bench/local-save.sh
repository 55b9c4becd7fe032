#!/usr/bin/env bash
# Local save of a 100,000-character chapter on each chapter-store back end (median, p95).
set -uo pipefail
cd "$(dirname "$0")/.."
node bench/local-bench.mjs save
