// Workbench benchmark (figures only, no verdict): a book of five empty chapters with outlines and
// a sixth that holds text; the workbench opens on the first and writes until it stops at the sixth.
// Reports the wall time, the time spent in the service calls by kind (streamed passes, gate and
// other assist calls, saves), the pass count, and the longest main-thread task Chromium reports
// ('longtask' entries, each over 50 ms).
// usage: node bench/workbench.mjs [pieceDelayMs]
import { spawn } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { createInterface } from 'node:readline'
import { chromium } from 'playwright-core'

const root = resolve(new URL('..', import.meta.url).pathname)
const dist = join(root, 'ui', 'dist')
const pieceDelay = String(process.argv[2] ?? 8)
const bin = process.env.MZ_SERVICE_BIN

const data = mkdtempSync(join(tmpdir(), 'mz-bench-workbench-'))
const child = spawn(bin, ['--port', '0', '--data', data, '--ui-dir', dist], {
  stdio: ['ignore', 'pipe', 'inherit'],
  env: { ...process.env, MZ_SERVICE_INVITE_REQUIRED: 'false', MZ_AI_PIECE_DELAY_MS: pieceDelay, MZ_AI_RATE_LIMIT: '10000', MZ_AI_SEED: '3' },
})
const line = await new Promise((ok, fail) => {
  createInterface({ input: child.stdout }).once('line', ok)
  child.once('exit', (c) => fail(new Error(`mz-service exited (${c})`)))
})
const origin = /listening on (\S+)/.exec(line)[1].replace(/\/$/, '')

async function call(path, body, token, method = 'POST') {
  const res = await fetch(`${origin}/api${path}`, {
    method,
    headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: token } : {}) },
    body: method === 'POST' ? JSON.stringify(body ?? {}) : undefined,
  })
  const env = await res.json()
  if (env.code !== 200) throw new Error(`${path}: ${env.msg}`)
  return env.data
}

const browser = await chromium.launch({
  executablePath: process.env.MZ_CHROMIUM ?? '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
  headless: true,
})
try {
  const tokens = await call('/user/login/register', { phone: '13900000002', password: 'bench-pass-1', loginPlatform: 'web' })
  const token = tokens.token
  const book = await call('/writing/book/bookAdd', { title: '雾港', category: '悬疑' }, token)
  await call('/writing/volume/volumeAdd', { bookId: book.id, title: '第一卷', summary: '' }, token)
  const [volume] = await call(`/writing/volume/volumeTree?bookId=${book.id}`, undefined, token, 'GET')
  const ids = []
  for (let i = 1; i <= 6; i++) {
    const c = await call('/writing/chapter/chapterAdd', { bookId: book.id, volumeId: String(volume.id), title: `第${i}章`, summary: `第${i}章：沈青追查雾港来信的第${i}步。` }, token)
    ids.push(c.id)
  }
  await call('/writing/chapter/chapterSaveContent', { id: ids[5], title: '第6章', textContent: '已经写好的一段。', expectedVersion: 0 }, token)
  const session = JSON.stringify({ token, refreshToken: tokens.refreshToken, isLoggedIn: true, userInfo: { nickname: '书友', avatar: '', points: 0 } })

  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } })
  await context.addInitScript((s) => {
    localStorage.setItem('mz-user', s)
    window.__longTasks = []
    performance.setResourceTimingBufferSize(10000)
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.__longTasks.push({ start: e.startTime, duration: e.duration })
    }).observe({ type: 'longtask', buffered: true })
  }, session)
  const page = await context.newPage()
  const t0 = Date.now()
  await page.goto(`${origin}/workflowBook/workbench?bookId=${book.id}`)
  // The run starts on entry; long tasks of loading the page itself are not the run's.
  await page.waitForFunction(() => document.querySelector('[data-test="bench-status"]')?.getAttribute('data-run') === 'generating', null, { timeout: 60_000, polling: 50 })
  await page.evaluate(() => (window.__runStart = performance.now()))
  // Where the main thread's time goes: a JavaScript profile of the first 15 s of the run.
  const cdp = await context.newCDPSession(page)
  await cdp.send('Profiler.enable')
  await cdp.send('Profiler.start')
  await new Promise((r) => setTimeout(r, 15_000))
  const { profile } = await cdp.send('Profiler.stop')
  const self = new Map()
  const dt = new Map()
  profile.samples.forEach((id, i) => dt.set(id, (dt.get(id) ?? 0) + (profile.timeDeltas[i] ?? 0) / 1000))
  for (const n of profile.nodes) {
    const f = n.callFrame
    const key = `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber}:${f.columnNumber}`
    self.set(key, (self.get(key) ?? 0) + (dt.get(n.id) ?? 0))
  }
  const top = [...self.entries()].filter(([k]) => !k.startsWith('(idle)') && !k.startsWith('(program)')).sort((a, b) => b[1] - a[1]).slice(0, 8)
  await page.waitForFunction((id) => document.querySelector(`[data-test="bench-label-${id}"]`)?.textContent?.includes('待确认'), ids[5], { timeout: 600_000, polling: 200 })
  const wall = Date.now() - t0
  const figures = await page.evaluate(() => {
    const kinds = [
      ['streamed passes', '/ai/ai/stream'],
      ['gate and assist calls', '/writing/workflow/assist'],
      ['text saves', 'chapterSaveContent'],
      ['outline and plan saves', 'chapterUpdate'],
      ['chapter loads', 'chapterDetail'],
    ]
    const out = {}
    for (const e of performance.getEntriesByType('resource')) {
      const kind = kinds.find(([, part]) => e.name.includes(part))
      if (!kind) continue
      const f = (out[kind[0]] ??= { calls: 0, ms: 0 })
      f.calls += 1
      f.ms += e.duration
    }
    const during = window.__longTasks.filter((t) => t.start >= window.__runStart).map((t) => t.duration)
    const before = window.__longTasks.filter((t) => t.start < window.__runStart).map((t) => t.duration)
    return { out, during, before }
  })
  // The same page at rest for ten seconds: what the machine's own load makes of a quiet page.
  const idle = await page.evaluate(async () => {
    const from = performance.now()
    await new Promise((r) => setTimeout(r, 10_000))
    return window.__longTasks.filter((t) => t.start >= from).map((t) => t.duration)
  })
  let words = 0
  for (const id of ids.slice(0, 5)) words += (await call(`/writing/chapter/chapterDetail?id=${id}`, undefined, token, 'GET')).textContent.replace(/\s/g, '').length
  const max = (list) => (list.length ? Math.max(...list) : 0)
  console.log(`workbench, 5 chapters of 2,400 words unattended (offline writer, ${pieceDelay} ms a piece): ${(wall / 1000).toFixed(1)} s wall, ${words} words written`)
  for (const [k, f] of Object.entries(figures.out)) console.log(`  ${k}: ${f.calls} calls, ${(f.ms / 1000).toFixed(1)} s`)
  console.log(`  main thread during the run: ${figures.during.length} tasks over 50 ms, longest ${max(figures.during).toFixed(0)} ms`)
  console.log(`  main thread at rest afterwards (10 s, the machine's load): ${idle.length} tasks over 50 ms, longest ${max(idle).toFixed(0)} ms`)
  console.log(`  JavaScript self time in the first 15 s of the run, top: ${top.map(([k, ms]) => `${k} ${ms.toFixed(0)} ms`).join('; ')}`)
  console.log(`  main thread while the page loaded: ${figures.before.length} tasks over 50 ms, longest ${max(figures.before).toFixed(0)} ms`)
  await context.close()
} finally {
  await browser.close()
  child.kill()
  rmSync(data, { recursive: true, force: true })
}
