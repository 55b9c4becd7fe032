#!/usr/bin/env bash
# Long randomised runs (not part of CI):
# - chapter sync between two machines against a real mz-service that is killed and restarted
#   (MZ_SYNC_FUZZ_SEEDS seeds of MZ_SYNC_FUZZ_STEPS steps, MZ_SYNC_FUZZ_PARALLEL side by side);
# - short libFuzzer runs of the readers of outside input, in the host and in mz-service
#   (FUZZ_SECONDS each, default 30).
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
CC=clang CXX=clang++ cmake -S . -B "$BUILD" -DMZ_BUILD_FUZZ=ON -DMZ_BUILD_GTK=OFF -DMZ_BUILD_SERVICE=ON >/dev/null
cmake --build "$BUILD" -j"${JOBS:-$(nproc)}"
# A first input for the targets whose inputs have a shape the fuzzer would take long to find.
seed() {  # seed TARGET TEXT
  mkdir -p "fuzz-corpus/$1"
  [ -e "fuzz-corpus/$1/seed" ] || printf '%s' "$2" >"fuzz-corpus/$1/seed"
}
seed fuzz_json_body '{"id":"12","bookId":3,"title":"第一章","ids":[1,"2"],"page":1,"size":20,"contentJson":{"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"a\u4e00"}]}]}}'
seed fuzz_docx_reader '<?xml version="1.0"?><w:document><w:body><w:p><w:r><w:t>第一章 a&amp;b</w:t><w:br/><w:tab/></w:r></w:p><!-- c --><w:p><w:del><w:t>x</w:t></w:del><w:t><![CDATA[<y>]]></w:t></w:p><w:sectPr/></w:body></w:document>'
seed fuzz_request_gate $'POST /api/writing/book/bookAdd HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}GET /ws/notice HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n'
for f in "$BUILD"/host/fuzz/fuzz_* "$BUILD"/service/fuzz/fuzz_*; do
  [ -x "$f" ] || continue
  corpus="fuzz-corpus/$(basename "$f")"
  mkdir -p "$corpus"
  echo "=== $(basename "$f") for ${SECONDS_EACH}s"
  "$f" -max_total_time="$SECONDS_EACH" "$corpus"
done
