#!/usr/bin/env bash
# Interface start-up inside the desktop host: time from navigation start to the first routed page
# painted (the interface's "mz-first-page" performance mark), read in the host's main window through
# WebKitWebDriver. Also prints the time from asking for the window to the host's first
# "load-finished" trace (MZ_TRACE_STARTUP=1), which includes the driver's own start of the host.
# Each run gets a fresh HOME, so every start is a first start. Figures only, no pass/fail.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
RUNS=${RUNS:-3}
host="$BUILD/host/platform/gtk/mozhan-writing"
# The page asks the writing service for its public configuration before it mounts; a local
# mz-service answers it, so the figure does not wait on an unreachable default address.
service=${MZ_SERVICE_BIN:-$BUILD/service/mz-service}

if [ -z "${DISPLAY:-}" ] && [ -z "${MZ_BENCH_INNER:-}" ]; then
  if ! command -v xvfb-run >/dev/null; then echo "host start-up: no display and no xvfb-run; skipped"; exit 0; fi
  MZ_BENCH_INNER=1 exec xvfb-run -a -s "-screen 0 1920x1200x24" dbus-run-session -- bash "$0" "$@"
fi
[ -x "$host" ] || { echo "host start-up: $host is not built; skipped"; exit 0; }
command -v WebKitWebDriver >/dev/null || { echo "host start-up: WebKitWebDriver missing; skipped"; exit 0; }

if [ -x "$service" ]; then export MZ_BENCH_SERVICE="$(realpath "$service")"; else echo "host start-up: no mz-service at $service; the page uses the built-in service address"; fi
MZ_HOST="$(realpath "$host")" RUNS="$RUNS" node --input-type=module - <<'JS'
import { spawn } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import { createServer } from 'node:net'
import { tmpdir } from 'node:os'
import { join } from 'node:path'

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
const freePort = () => new Promise((resolve) => {
  const s = createServer().listen(0, '127.0.0.1', () => { const p = s.address().port; s.close(() => resolve(p)) })
})
async function call(base, method, path, body) {
  const res = await fetch(base + path, {
    method,
    headers: body ? { 'content-type': 'application/json' } : undefined,
    body: body ? JSON.stringify(body) : undefined,
  })
  const json = await res.json()
  if (!res.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`)
  return json.value
}

async function startService() {
  const bin = process.env.MZ_BENCH_SERVICE
  if (!bin) return null
  const data = mkdtempSync(join(tmpdir(), 'mz-startup-svc-'))
  const child = spawn(bin, ['--port', '0', '--data', data, '--ui-dir', 'ui/dist'], { stdio: ['ignore', 'pipe', 'ignore'] })
  const origin = await new Promise((resolve, reject) => {
    let buf = ''
    child.stdout.on('data', (d) => {
      buf += d
      const m = /mz-service listening on (\S+)/.exec(buf)
      if (m) resolve(m[1].replace(/\/$/, ''))
    })
    child.once('exit', () => reject(new Error('mz-service exited before listening')))
    setTimeout(() => reject(new Error('mz-service did not start')), 20000)
  })
  return { origin, stop: () => { child.kill('SIGTERM'); rmSync(data, { recursive: true, force: true }) } }
}
const service = await startService()
console.log(service ? `host start-up: mz-service at ${service.origin}` : 'host start-up: without mz-service')

async function once() {
  const home = mkdtempSync(join(tmpdir(), 'mz-startup-'))
  const port = await freePort()
  const env = { ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'd'), XDG_CONFIG_HOME: join(home, 'c'),
    XDG_CACHE_HOME: join(home, 'k'), MZ_TRACE_STARTUP: '1', MESA_SHADER_CACHE_DISABLE: 'true' }
  delete env.MZ_DEV
  if (service) env.MZ_SERVICE_ORIGIN = service.origin
  const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], { env, stdio: ['ignore', 'pipe', 'pipe'] })
  let loadFinished = 0
  const watch = (d) => { const m = /mz-startup load-finished (\d+)/.exec(String(d)); if (m) loadFinished = Number(m[1]) }
  driver.stdout.on('data', watch)
  driver.stderr.on('data', watch)
  const base = `http://127.0.0.1:${port}`
  try {
    for (let i = 0; ; i++) {
      try { if ((await call(base, 'GET', '/status')).ready) break } catch {}
      if (i > 100) throw new Error('WebKitWebDriver did not start')
      await sleep(100)
    }
    const asked = Date.now()
    const { sessionId } = await call(base, 'POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: process.env.MZ_HOST, args: ['--automation'] } } },
    })
    const s = `/session/${sessionId}`
    let mark
    for (let i = 0; i < 300 && !mark; i++) {
      mark = await call(base, 'POST', `${s}/execute/sync`, {
        script: `const m = performance.getEntriesByName('mz-first-page')[0];
                 const n = performance.getEntriesByType('navigation')[0];
                 return m ? { firstPage: m.startTime, domContentLoaded: n ? n.domContentLoadedEventEnd : null } : null`,
        args: [],
      }).catch(() => null)
      if (!mark) await sleep(50)
    }
    for (let i = 0; i < 50 && !loadFinished; i++) await sleep(50)
    await call(base, 'DELETE', s).catch(() => {})
    if (!mark) throw new Error('the page never set the mz-first-page mark')
    return { ...mark, launchToLoad: loadFinished ? loadFinished - asked : null }
  } finally {
    driver.kill('SIGTERM')
    await sleep(300)
    // The host's helper processes may still be writing into the home folder for a moment; a
    // folder left behind must not cost the run its figure.
    try { rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 300 }) } catch (e) { console.log(`host start-up: ${home} left behind: ${e.message}`) }
  }
}

const runs = Math.max(1, Number(process.env.RUNS) || 3)
const got = []
for (let i = 0; i < runs; i++) {
  try { got.push(await once()) } catch (e) { console.log(`host start-up run ${i + 1} failed: ${e.message}`) }
}
service?.stop()
if (!got.length) process.exit(1)
const median = (xs) => { const v = xs.filter((x) => x != null).sort((a, b) => a - b); return v.length ? v[(v.length - 1) >> 1] : null }
const ms = (x) => (x == null ? 'n/a' : `${Math.round(x)} ms`)
console.log(`--- interface start-up in the desktop host (${got.length} runs, median)`)
console.log(`navigation start -> first page painted (mz-first-page): ${ms(median(got.map((g) => g.firstPage)))}` +
  `  [runs: ${got.map((g) => Math.round(g.firstPage)).join(', ')}]`)
console.log(`navigation start -> DOMContentLoaded end: ${ms(median(got.map((g) => g.domContentLoaded)))}`)
console.log(`window asked for -> host load-finished (includes the driver starting the host): ${ms(median(got.map((g) => g.launchToLoad)))}`)
JS
