#!/usr/bin/env bash
# Long randomised runs (not part of CI):
# - chapter sync between two machines against a real mz-service that is killed and restarted
#   (MZ_SYNC_FUZZ_SEEDS seeds of MZ_SYNC_FUZZ_STEPS steps, MZ_SYNC_FUZZ_PARALLEL side by side);
# - short libFuzzer runs of the host's input decoders (FUZZ_SECONDS each).
# FUZZ_ONLY=sync or FUZZ_ONLY=host runs one of the two.
set -euo pipefail
cd "$(dirname "$0")/.."
ONLY=${FUZZ_ONLY:-}

if [ "$ONLY" != host ]; then
  make --no-print-directory build
  echo "=== chapter sync, two machines: ${MZ_SYNC_FUZZ_SEEDS:=2000} seeds of ${MZ_SYNC_FUZZ_STEPS:=300} steps"
  MZ_SYNC_FUZZ_SEEDS=$MZ_SYNC_FUZZ_SEEDS MZ_SYNC_FUZZ_STEPS=$MZ_SYNC_FUZZ_STEPS \
    MZ_SYNC_FUZZ_PARALLEL=${MZ_SYNC_FUZZ_PARALLEL:-4} MZ_SYNC_FUZZ_FIRST=${MZ_SYNC_FUZZ_FIRST:-1} \
    npx vitest run --config tests/sync/vitest.config.ts two-machines
fi
[ "$ONLY" = sync ] && exit 0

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
