// Plot panels benchmark (figures only, no verdict). A book holds 500 storyline nodes joined by 800
// relations and 2,000 timeline events.
// - Dragging: the storyline canvas is shown full screen and a node with lines is dragged through
//   FRAMES frames (one pointer move a frame); each frame's script time is the time from the move
//   being dispatched until the page's own work for it (handlers and any rendering they schedule in
//   microtasks) is done. Goal: p95 under 8 ms.
// - Opening: from the click on the rail's timeline button until the list holds all 2,000 events
//   and its first rows are drawn (the list draws only the rows near its visible part), RUNS times
//   in a fresh page each, clicked once the page has opened its chapter. Goal: under 300 ms.
// usage: node bench/plot-panels.mjs [runs]
import { spawn } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { createInterface } from 'node:readline'
import { chromium } from 'playwright-core'

const root = resolve(new URL('..', import.meta.url).pathname)
const dist = join(root, 'ui', 'dist')
const runs = Number(process.argv[2] ?? 10)
const frames = Number(process.env.FRAMES ?? 300)
const bin = process.env.MZ_SERVICE_BIN

const data = mkdtempSync(join(tmpdir(), 'mz-bench-plot-'))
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
const pct = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))]

const browser = await chromium.launch({
  executablePath: process.env.MZ_CHROMIUM ?? '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
  headless: true,
})
try {
  const tokens = await call('/user/login/register', { phone: '13900000002', password: 'bench-pass-1', loginPlatform: 'web' })
  const token = tokens.token
  const book = await call('/writing/book/bookAdd', { title: '群峰' }, token)
  await call('/writing/volume/volumeAdd', { bookId: book.id, title: '第一卷', summary: '' }, token)
  const [volume] = await call(`/writing/volume/volumeTree?bookId=${book.id}`, undefined, token, 'GET')
  await call('/writing/chapter/chapterAdd', { bookId: book.id, title: '第一章', volumeId: String(volume.id) }, token)
  const lineId = String((await call('/writing/storyline/storylineAdd', { bookId: book.id, title: '主线' }, token)).id)
  const nodes = []
  for (let i = 0; i < 500; i++) {
    const x = 20 + (i % 25) * 260
    const y = 20 + Math.floor(i / 25) * 170
    nodes.push((await call('/writing/storyline/storylineNodeAdd', { bookId: book.id, storylineId: lineId, title: `节点${i + 1}`, summary: '一段剧情变化', positionX: x, positionY: y, sortNo: i * 10 }, token)).id)
  }
  const relations = []
  for (let i = 0; relations.length < 800; i++) {
    const from = nodes[i % 500]
    const to = nodes[(i * 7 + 1 + Math.floor(i / 500)) % 500]
    if (from !== to) relations.push({ fromNodeId: String(from), toNodeId: String(to), relationType: ['branch', 'peer', 'link'][i % 3] })
  }
  await call('/writing/storyline/storylineNodeRelationSave', { bookId: book.id, relations }, token)
  for (let i = 0; i < 2000; i++)
    await call('/writing/timeline/timelineEventAdd', { bookId: book.id, title: `事件${i + 1}`, timeLabel: `第${i + 1}日`, timeOrder: (i + 1) * 10, summary: '这一天发生的事' }, token)
  const session = JSON.stringify({ token, refreshToken: tokens.refreshToken, isLoggedIn: true, userInfo: { nickname: '书友', avatar: '', points: 0 } })

  const openPage = async () => {
    const context = await browser.newContext({ viewport: { width: 1440, height: 900 } })
    await context.addInitScript((s) => {
      localStorage.setItem('mz-user', s)
      localStorage.removeItem('mz-writing-editor')
    }, session)
    const page = await context.newPage()
    await page.goto(`${origin}/writing/${book.id}`)
    await page.locator('[data-test="rail-timeline"]').waitFor()
    // The page has opened its chapter and its loads have answered: the figures are the panels'
    // own, not the page's start running beside them.
    await page.locator('[data-test="chapter-body"] .ProseMirror').waitFor()
    await page.waitForLoadState('networkidle')
    return { context, page }
  }

  // Dragging.
  {
    const { context, page } = await openPage()
    await page.locator('[data-test="rail-storyline"]').click()
    await page.waitForFunction(() => document.querySelectorAll('[data-test="storyline-node"]').length === 500, null, { timeout: 60_000 })
    await page.locator('[data-test="storyline-full"]').click()
    const target = String(nodes[0])
    const times = await page.evaluate(async ({ id, frames }) => {
      const el = document.querySelector(`[data-test="storyline-node"][data-id="${id}"]`)
      const box = el.getBoundingClientRect()
      const x0 = box.left + 40
      const y0 = box.top + 40
      const opts = (x, y) => ({ bubbles: true, cancelable: true, composed: true, pointerId: 1, pointerType: 'mouse', isPrimary: true, clientX: x, clientY: y, button: 0, buttons: 1 })
      const frame = () => new Promise((r) => requestAnimationFrame(() => r()))
      const settle = () => new Promise((r) => setTimeout(r, 0))
      el.dispatchEvent(new PointerEvent('pointerdown', opts(x0, y0)))
      await settle()
      await frame()
      const out = []
      for (let i = 1; i <= frames; i++) {
        const t0 = performance.now()
        el.dispatchEvent(new PointerEvent('pointermove', opts(x0 + i, y0 + i / 2)))
        await Promise.resolve()
        await Promise.resolve()
        out.push(performance.now() - t0)
        await frame()
      }
      el.dispatchEvent(new PointerEvent('pointerup', opts(x0 + frames, y0 + frames / 2)))
      return out
    }, { id: target, frames })
    times.sort((a, b) => a - b)
    console.log(
      `storyline canvas drag (500 nodes, 800 relations, ${frames} frames): script per frame p50 ${pct(times, 50).toFixed(2)} ms, ` +
        `p95 ${pct(times, 95).toFixed(2)} ms, max ${times[times.length - 1].toFixed(2)} ms (goal p95 < 8 ms)`,
    )
    await context.close()
  }

  // Opening the timeline.
  const opens = []
  const replies = []
  for (let i = 0; i < runs; i++) {
    const { context, page } = await openPage()
    const ms = await page.evaluate(
      () =>
        new Promise((done) => {
          const t0 = performance.now()
          document.querySelector('[data-test="rail-timeline"]').click()
          const check = () => {
            const list = document.querySelector('[data-test="timeline-list"]')
            if (list?.getAttribute('data-count') === '2000' && list.querySelector('[data-test="timeline-row"]')) {
              const total = performance.now() - t0
              const loads = performance.getEntriesByType('resource').filter((r) => r.startTime >= t0 && /timelineEventList|storylineList|volumeTree|characterPage|worldSettingTree/.test(r.name))
              done({ total, replies: Math.max(0, ...loads.map((r) => r.responseEnd - t0)) })
            } else requestAnimationFrame(check)
          }
          check()
        }),
    )
    opens.push(ms.total)
    replies.push(ms.replies)
    await context.close()
  }
  opens.sort((a, b) => a - b)
  console.log(
    `timeline open (2,000 events, ${runs} runs): p50 ${pct(opens, 50).toFixed(0)} ms, p95 ${pct(opens, 95).toFixed(0)} ms, ` +
      `min ${opens[0].toFixed(0)} ms, max ${opens[opens.length - 1].toFixed(0)} ms (goal < 300 ms)`,
  )
  replies.sort((a, b) => a - b)
  console.log(`  of which until the panel's loads had answered: p50 ${pct(replies, 50).toFixed(0)} ms, p95 ${pct(replies, 95).toFixed(0)} ms`)
} finally {
  await browser.close()
  child.kill('SIGTERM')
  rmSync(data, { recursive: true, force: true })
}
