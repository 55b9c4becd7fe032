// Start-up benchmark of the interface in a browser (figures only, no verdict).
//  1. Initial load size: the scripts and stylesheets that ui/dist/index.html loads before any page
//     (entry, module preloads, stylesheets), raw and gzip, against the budget below.
//  2. Time to first page: navigation start → the "mz-first-page" performance mark, which the
//     interface sets once the first routed page is mounted and painted; fresh browser context per
//     run (empty cache), served by a real mz-service when MZ_SERVICE_BIN points at one, else by a
//     small static server (the public configuration request then fails fast and defaults apply).
// usage: node bench/ui-startup.mjs [runs]
import { spawn } from 'node:child_process'
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { createServer } from 'node:http'
import { tmpdir } from 'node:os'
import { extname, join, normalize, resolve } from 'node:path'
import { createInterface } from 'node:readline'
import { gzipSync } from 'node:zlib'
import { chromium } from 'playwright-core'

const root = resolve(new URL('..', import.meta.url).pathname)
const dist = join(root, 'ui', 'dist')
const runs = Number(process.argv[2] ?? 15)

// Budget of the first load. Element Plus is installed whole and every icon is registered globally,
// which sets the floor; pages, the editor and the charts must stay in lazily loaded chunks.
const BUDGET = { jsRaw: 1400e3, jsGzip: 430e3, cssRaw: 400e3, cssGzip: 60e3 }

function initialAssets() {
  const html = readFileSync(join(dist, 'index.html'), 'utf8')
  const js = new Set()
  const css = new Set()
  for (const m of html.matchAll(/<script[^>]+src="([^"]+)"/g)) js.add(m[1])
  for (const m of html.matchAll(/<link[^>]+rel="modulepreload"[^>]+href="([^"]+)"/g)) js.add(m[1])
  for (const m of html.matchAll(/<link[^>]+rel="stylesheet"[^>]+href="([^"]+)"/g)) css.add(m[1])
  const measure = (set) => {
    let raw = 0
    let gz = 0
    for (const href of set) {
      const buf = readFileSync(join(dist, href.replace(/^\//, '')))
      raw += buf.length
      gz += gzipSync(buf, { level: 9 }).length
    }
    return { files: set.size, raw, gz }
  }
  return { js: measure(js), css: measure(css) }
}

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.png': 'image/png', '.jpg': 'image/jpeg', '.ttf': 'font/ttf' }

function staticServer() {
  return new Promise((ok) => {
    const server = createServer((req, res) => {
      const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '')
      let file = join(dist, path)
      if (!file.startsWith(dist) || !existsSync(file) || path === '/') file = join(dist, 'index.html')
      if (path.startsWith('/api/')) {
        res.writeHead(404).end()
        return
      }
      res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' })
      res.end(readFileSync(file))
    })
    server.listen(0, '127.0.0.1', () => ok({ origin: `http://127.0.0.1:${server.address().port}`, stop: () => server.close(), kind: 'static server' }))
  })
}

async function mzService(bin) {
  const data = mkdtempSync(join(tmpdir(), 'mz-bench-'))
  const child = spawn(bin, ['--port', '0', '--data', data, '--ui-dir', dist], { stdio: ['ignore', 'pipe', 'inherit'] })
  const line = await new Promise((ok, fail) => {
    createInterface({ input: child.stdout }).once('line', ok)
    child.once('exit', (c) => fail(new Error(`mz-service exited (${c})`)))
  })
  const m = /listening on (\S+)/.exec(line)
  if (!m) throw new Error(`unexpected mz-service output: ${line}`)
  return {
    origin: m[1].replace(/\/$/, ''),
    kind: 'mz-service',
    stop: () => {
      child.kill('SIGTERM')
      rmSync(data, { recursive: true, force: true })
    },
  }
}

const pct = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))]
const kb = (n) => `${(n / 1024).toFixed(1)} KiB`

const size = initialAssets()
console.log('initial load (before any page):')
for (const [kind, m] of Object.entries(size)) {
  const rawBudget = BUDGET[`${kind}Raw`]
  const gzBudget = BUDGET[`${kind}Gzip`]
  console.log(
    `  ${kind.toUpperCase().padEnd(3)} ${m.files} file(s): ${kb(m.raw)} raw (${((100 * m.raw) / rawBudget).toFixed(0)}% of ${kb(rawBudget)}), ` +
      `${kb(m.gz)} gzip (${((100 * m.gz) / gzBudget).toFixed(0)}% of ${kb(gzBudget)})`,
  )
}

const bin = process.env.MZ_SERVICE_BIN
const server = bin && existsSync(bin) ? await mzService(bin) : await staticServer()
const browser = await chromium.launch({
  executablePath: process.env.MZ_CHROMIUM ?? '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
  headless: true,
})
try {
  const times = []
  for (let i = 0; i < runs; i++) {
    const context = await browser.newContext({ viewport: { width: 1440, height: 900 } })
    const page = await context.newPage()
    await page.goto(`${server.origin}/novel`)
    const t = await page.waitForFunction(() => performance.getEntriesByName('mz-first-page')[0]?.startTime, null, { timeout: 30_000 })
    times.push(await t.jsonValue())
    await context.close()
  }
  times.sort((a, b) => a - b)
  console.log(
    `time to first page (/novel, ${runs} cold runs, ${server.kind}): p50 ${pct(times, 50).toFixed(0)} ms, ` +
      `p95 ${pct(times, 95).toFixed(0)} ms, min ${times[0].toFixed(0)} ms, max ${times[times.length - 1].toFixed(0)} ms`,
  )
} finally {
  await browser.close()
  server.stop()
}
