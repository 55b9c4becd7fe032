#!/usr/bin/env bash
# Short libFuzzer runs of the host's input decoders (not part of CI).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build-fuzz}
SECONDS_EACH=${FUZZ_SECONDS:-30}
make --no-print-directory ui
CC=clang CXX=clang++ cmake -S . -B "$BUILD" -DMZ_BUILD_FUZZ=ON -DMZ_BUILD_GTK=OFF -DMZ_BUILD_SERVICE=OFF >/dev/null
cmake --build "$BUILD" -j"$(nproc)"
for f in "$BUILD"/host/fuzz/fuzz_*; do
  [ -x "$f" ] || continue
  corpus="fuzz-corpus/$(basename "$f")"
  mkdir -p "$corpus"
  echo "=== $(basename "$f") for ${SECONDS_EACH}s"
  "$f" -max_total_time="$SECONDS_EACH" "$corpus"
done
