#!/usr/bin/env bash
# Local save through the real desktop host: the chapter store's saveChapterLocal in the host's main
# window, over the bridge into the real "mz-writing.db" (WAL, synchronous FULL), for chapters of
# 100,000 and 300,000 characters; each save after one changed block, as when an author types.
# Prints median/p95 per save, the longest time the page's main thread was blocked during the saves
# (the largest gap of a zero-delay ticker), and, from the same run, the anchor: a raw SQLite write of
# the same row (python3's sqlite3, same pragmas, same folder) and the save/anchor ratio. Figures only.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
host="$BUILD/host/platform/gtk/mozhan-writing"
if [ -z "${DISPLAY:-}" ] && [ -z "${MZ_BENCH_INNER:-}" ]; then
  if ! command -v xvfb-run >/dev/null; then echo "host local save: no display and no xvfb-run; skipped"; exit 0; fi
  MZ_BENCH_INNER=1 exec xvfb-run -a -s "-screen 0 1920x1200x24" dbus-run-session -- bash "$0" "$@"
fi
[ -x "$host" ] || { echo "host local save: $host is not built; skipped"; exit 0; }
command -v WebKitWebDriver >/dev/null || { echo "host local save: WebKitWebDriver missing; skipped"; exit 0; }
MZ_HOST="$(realpath "$host")" node bench/local-save-host.mjs
