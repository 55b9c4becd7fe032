#!/usr/bin/env bash
# Route handlers check requests and shape JSON; SQL lives in the store modules (src/store/).
# Fails with the file and line of every statement text or database call found in a route file.
set -u
src=${1:?usage: routes_without_sql.sh SERVICE_SRC_DIR}
files=("$src"/routes/*.cpp "$src"/routes/*.hpp "$src"/app.cpp)
found=$(grep -nE \
  -e '"[^"]*\b(SELECT|INSERT INTO|DELETE FROM|CREATE TABLE|ALTER TABLE)\b' \
  -e '"[^"]*\bUPDATE [A-Za-z_]+ SET\b' \
  -e '\b(prepare|scalar|lastInsertId)\(' \
  -e '\.(run|exec)\("' \
  "${files[@]}" 2>/dev/null)
if [[ -n $found ]]; then
  echo "SQL in route code (move it into a store module under src/store/):"
  echo "$found"
  exit 1
fi
echo "no SQL in ${#files[@]} route files"
