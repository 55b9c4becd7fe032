#!/usr/bin/env bash
# Short libFuzzer runs of the readers of outside input, in the host and in mz-service (not part of
# CI). FUZZ_SECONDS sets the length of each run (default 30).
set -euo pipefail
cd "$(dirname "$0")/.."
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
