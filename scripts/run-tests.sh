#!/usr/bin/env bash
# Runs every suite and closes with one line "N passed, N failed" over all of them.
# Each suite writes JUnit XML into test-results/; the summary counts test cases from those files.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
results="$PWD/test-results"
rm -rf "$results" && mkdir -p "$results"
status=0

suite() {  # suite NAME COMMAND...
  local name=$1; shift
  local started=$SECONDS
  echo "=== suite: $name"
  if ! "$@"; then
    echo "=== suite $name: failures"
    status=1
  fi
  # Wall time per suite, printed beside its counts in the summary.
  echo "$name $((SECONDS - started))" >> "$results/timings.txt"
}

# Suites that mostly wait (on a browser, a service, one Node thread) run beside the next one:
# suite_bg starts one with its output kept in test-results/NAME.log, finish_bg waits for them and
# prints each log in one piece.
background=()
suite_bg() {  # suite_bg NAME COMMAND...
  local name=$1
  suite "$@" > "$results/$name.log" 2>&1 &
  background+=("$!:$name")
}
finish_bg() {
  local entry pid name
  for entry in "${background[@]}"; do
    pid=${entry%%:*}; name=${entry#*:}
    wait "$pid" || true
    cat "$results/$name.log"
    if grep -q "^=== suite $name: failures" "$results/$name.log"; then status=1; fi
  done
  background=()
}

# Static checks of the interface: ESLint (including the layer directions) and vue-tsc. Each is one
# test case in the summary.
suite_bg lint node scripts/check-to-junit.mjs "$results/lint.xml" "eslint ui tests/e2e tests/sync" \
  npx eslint --max-warnings 0 -f ./scripts/eslint-formatter.cjs ui tests/e2e tests/sync
suite typecheck node scripts/check-to-junit.mjs "$results/typecheck.xml" "vue-tsc ui" \
  npx vue-tsc --noEmit -p ui/tsconfig.json
finish_bg

# C++: host core and service (GoogleTest through CTest). The service suite runs twice: on SQLite,
# and as "pg:" tests on a throwaway PostgreSQL cluster started here and removed afterwards.
pgdir=$(mktemp -d /tmp/mz-pg.XXXXXX)
stop_pg() { bash scripts/pg-cluster.sh stop "$pgdir"; }
trap stop_pg EXIT
if MZ_TEST_POSTGRES=$(PG_FAST=1 bash scripts/pg-cluster.sh start "$pgdir"); then
  export MZ_TEST_POSTGRES
else
  echo "=== PostgreSQL cluster did not start: the pg: tests will fail"
fi
suite cpp ctest --test-dir "$BUILD" --output-on-failure --timeout 300 -j2 \
  --output-junit "$results/cpp.xml"
stop_pg
trap - EXIT

# Chapter sync between two machines against a real mz-service it kills and restarts: the chapter
# session, fixed sequences of past losses, and a short randomised run (make fuzz runs a long one).
# It mostly waits on its service, so it runs beside the interface units.
suite_bg sync npx vitest run --config tests/sync/vitest.config.ts \
  --reporter=default --reporter=junit --outputFile.junit="$results/sync.xml"

# Interface units (Vitest).
suite ui-unit npx vitest run --config ui/vitest.config.ts --passWithNoTests \
  --reporter=default --reporter=junit --outputFile.junit="$results/ui-unit.xml"
finish_bg

# The two end-to-end suites run side by side: neither shares a port, a display or a profile with
# the other.
# Desktop end-to-end (WebKitWebDriver driving the real host under Xvfb).
if [ -f tests/e2e/desktop.config.ts ]; then
  suite_bg desktop-e2e xvfb-run -a -s "-screen 0 1920x1200x24" dbus-run-session -- \
    npx vitest run --config tests/e2e/desktop.config.ts --passWithNoTests \
    --reporter=default --reporter=junit --outputFile.junit="$results/desktop-e2e.xml"
fi
# Browser end-to-end (Playwright-core driving Debian's Chromium against a real mz-service), one
# file at a time unless MZ_E2E_FILES says otherwise (tests/e2e/browser.config.ts).
if [ -f tests/e2e/browser.config.ts ]; then
  suite browser-e2e npx vitest run --config tests/e2e/browser.config.ts --passWithNoTests \
    --reporter=default --reporter=junit --outputFile.junit="$results/browser-e2e.xml"
fi
finish_bg

node scripts/summarize-tests.mjs "$results" || status=1
exit $status
