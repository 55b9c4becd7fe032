// Home page benchmark (figures only, no verdict): navigation start → the "mz-home-filled" mark,
// which the home page sets once its loads (progress, streak, shelf, notices, check-in, badges) have
// all answered; they run side by side. The author has 50 books and a writing day for each of the
// last 365 days. Fresh browser context per run (empty cache), signed in through local storage.
// usage: node bench/home-page.mjs [runs]
import { spawn } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { createInterface } from 'node:readline'
import { chromium } from 'playwright-core'

const root = resolve(new URL('..', import.meta.url).pathname)
const dist = join(root, 'ui', 'dist')
const runs = Number(process.argv[2] ?? 20)
const bin = process.env.MZ_SERVICE_BIN

const data = mkdtempSync(join(tmpdir(), 'mz-bench-home-'))
const child = spawn(bin, ['--port', '0', '--data', data, '--ui-dir', dist], { stdio: ['ignore', 'pipe', 'inherit'] })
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

const pad = (n) => String(n).padStart(2, '0')
const day = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`
const pct = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))]

const browser = await chromium.launch({
  executablePath: process.env.MZ_CHROMIUM ?? '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
  headless: true,
})
try {
  const tokens = await call('/user/login/register', { phone: '13900000001', password: 'bench-pass-1', loginPlatform: 'web' })
  const token = tokens.token
  const books = []
  for (let i = 0; i < 50; i++) books.push((await call('/writing/book/bookAdd', { title: `第${i + 1}本书`, category: '玄幻', intro: '简介' }, token)).id)
  await call('/writing/plan/setTarget', { targetWords: 6000 }, token)
  const now = new Date()
  for (let i = 0; i < 365; i++) {
    const d = new Date(now.getFullYear(), now.getMonth(), now.getDate() - i)
    await call('/writing/plan/report', { bookId: books[i % 50], date: day(d), words: 1500 + (i % 7) * 300, staySeconds: 3600, writingSeconds: 2400 }, token)
  }
  await call('/user/signIn/checkIn', {}, token)
  const session = JSON.stringify({ token, refreshToken: tokens.refreshToken, isLoggedIn: true, userInfo: { nickname: '书友', avatar: '', points: 0 } })

  const times = []
  const afterFirst = []
  for (let i = 0; i < runs; i++) {
    const context = await browser.newContext({ viewport: { width: 1440, height: 900 } })
    await context.addInitScript((s) => localStorage.setItem('mz-user', s), session)
    const page = await context.newPage()
    await page.goto(`${origin}/novel`)
    const t = await page.waitForFunction(() => performance.getEntriesByName('mz-home-filled')[0]?.startTime, null, { timeout: 30_000 })
    times.push(await t.jsonValue())
    // The part the page's own loads add after the first page was painted.
    afterFirst.push(await page.evaluate(() => {
      const filled = performance.getEntriesByName('mz-home-filled')[0]?.startTime ?? 0
      const first = performance.getEntriesByName('mz-first-page')[0]?.startTime ?? filled
      return Math.max(0, filled - first)
    }))
    await context.close()
  }
  times.sort((a, b) => a - b)
  afterFirst.sort((a, b) => a - b)
  console.log(
    `home page filled (50 books, 365 writing days, ${runs} cold runs): p50 ${pct(times, 50).toFixed(0)} ms, ` +
      `p95 ${pct(times, 95).toFixed(0)} ms, min ${times[0].toFixed(0)} ms, max ${times[times.length - 1].toFixed(0)} ms`,
  )
  console.log(
    `  of which after the first page was painted: p50 ${pct(afterFirst, 50).toFixed(0)} ms, p95 ${pct(afterFirst, 95).toFixed(0)} ms`,
  )
} finally {
  await browser.close()
  child.kill('SIGTERM')
  rmSync(data, { recursive: true, force: true })
}
