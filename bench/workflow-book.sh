#!/usr/bin/env bash
# The book builder from an idea to a built book of 3 volumes x 20 outlined chapters with the
# offline writer, through the service calls the builder makes: wall time and where it goes.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build-bench}
BIN=${MZ_SERVICE_BIN:-$BUILD/service/mz-service}
[ -x "$BIN" ] || { echo "missing $BIN"; exit 0; }
MZ_SERVICE_BIN="$BIN" node bench/workflow-book.mjs "$@"
