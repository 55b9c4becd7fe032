// Chapter editor benchmark. Prints figures; asserts nothing. The goal is p95 < 16 ms at 300,000
// characters. Latency is measured in the page from the keystroke (the first keydown or, for an
// input method, beforeinput event, in the capture phase) to the committed transaction: the end of
// all synchronous work it causes — the editor's transaction, counting, save scheduling — and of the
// interface's reactive updates that it queued (a microtask queued after the DOM changed). The time
// to the next frame (until the browser has laid out and painted the first frame after the change)
// is printed beside it. Enter, which adds a block, is measured the same way. Last, the
// sensitive-word check call is timed on 100,000 and 300,000 characters.
import { spawn } from 'node:child_process'
import http from 'node:http'
import { mkdtempSync, rmSync, existsSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { createInterface } from 'node:readline'
import { chromium } from 'playwright-core'

const root = resolve(new URL('..', import.meta.url).pathname)
const bin = resolve(process.env.MZ_SERVICE_BIN ?? join(root, 'build/service/mz-service'))
const dist = resolve(process.env.MZ_UI_DIST ?? join(root, 'ui/dist'))
const SIZES = (process.env.SIZES ?? '10000,100000,300000').split(',').filter(Boolean).map(Number)
const KEYS = Number(process.env.KEYS ?? 120)
// Runs with 200 character and setting names highlighted and a sensitive word marked, beside the
// same chapter with neither (automatic completion off in both), at these sizes.
const MARK_SIZES = (process.env.MARK_SIZES ?? '300000').split(',').filter(Boolean).map(Number)
const MARK_WORD = '孤鹜'
// Names that recur in the chapter text, then made-up ones up to 200.
const HIT_NAMES = ['青山', '江南', '明月', '玉人', '落霞', '秋水', '渔舟', '雁阵', '彭蠡', '衡阳']

if (!existsSync(bin)) {
  console.log(`editor bench: ${bin} is not built; skipped`)
  process.exit(0)
}

async function startService() {
  const data = mkdtempSync(join(tmpdir(), 'mz-editor-bench-'))
  // The sensitive-word list holds a word of the chapter text for the runs with marks on.
  writeFileSync(join(data, 'words.tsv'), `${MARK_WORD}\t测试\n`)
  const child = spawn(bin, ['--port', '0', '--data', data, '--ui-dir', dist], {
    stdio: ['ignore', 'pipe', 'inherit'],
    env: { ...process.env, MZ_SERVICE_INVITE_REQUIRED: 'false', MZ_SENSITIVE_WORDS_FILE: join(data, 'words.tsv') },
  })
  const line = await new Promise((ok) => createInterface({ input: child.stdout }).once('line', ok))
  const m = /listening on (\S+)/.exec(line)
  if (!m) throw new Error(`unexpected first line: ${line}`)
  return { origin: m[1], stop: () => { child.kill('SIGTERM'); rmSync(data, { recursive: true, force: true }) } }
}

function pct(values, p) {
  const s = [...values].sort((a, b) => a - b)
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))]
}

const svc = await startService()
const call = async (tokens, path, body, method = 'POST') => {
  const res = await fetch(`${svc.origin}/api${path}`, {
    method,
    headers: { 'Content-Type': 'application/json', ...(tokens ? { Authorization: `Bearer ${tokens.token}` } : {}) },
    body: body === undefined ? undefined : JSON.stringify(body),
  })
  const json = await res.json()
  if (json.code !== 200) throw new Error(`${path}: ${JSON.stringify(json).slice(0, 200)}`)
  return json.data
}

const tokens = await call(null, '/user/login/register', { phone: '13812345678', password: 'bench-pass-1', loginPlatform: 'web' })
const browser = await chromium.launch({
  executablePath: process.env.MZ_CHROMIUM ?? '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
  headless: true,
})

const line = '青山隐隐水迢迢，秋尽江南草未凋。二十四桥明月夜，玉人何处教吹箫。落霞与孤鹜齐飞，秋水共长天一色。渔舟唱晚，响穷彭蠡之滨；雁阵惊寒，声断衡阳之浦。'
// Automatic completion off and on, in the same run (it is on by default).
const COMPLETION = (process.env.AI_COMPLETION ?? 'off,on').split(',')
const RUNS = []
for (const completion of COMPLETION) for (const size of SIZES) RUNS.push({ completion, size, marks: false })
for (const size of MARK_SIZES) RUNS.push({ completion: 'off', size, marks: true })
const keyP95 = new Map()
try {
  for (const { completion, size, marks } of RUNS) {
    const book = await call(tokens, '/writing/book/bookAdd', { title: `长章${size}` })
    await call(tokens, '/writing/volume/volumeAdd', { bookId: book.id, title: '第一卷', summary: '' })
    const [volume] = await call(tokens, `/writing/volume/volumeTree?bookId=${book.id}`, undefined, 'GET')
    const chapter = await call(tokens, '/writing/chapter/chapterAdd', { bookId: book.id, title: '第1章', volumeId: String(volume.id) })
    const paragraphs = []
    // Without marks the sensitive word is not in the text (the check still runs and finds nothing).
    const text = marks ? line : line.replace(MARK_WORD, '孤雁')
    for (let n = 0; n < size; n += text.length) paragraphs.push(text.slice(0, Math.min(text.length, size - n)))
    if (marks) {
      for (let i = 0; i < 100; i += 1) {
        const name = i < HIT_NAMES.length ? HIT_NAMES[i] : `角色${String(i).padStart(3, '0')}`
        await call(tokens, '/writing/character/characterAdd', { bookId: book.id, name, appearance: '青衫', personality: '沉稳' })
        await call(tokens, '/writing/world_setting/worldSettingAdd', { bookId: book.id, name: `设定${String(i).padStart(3, '0')}`, type: 0, detail: '<p>山门</p>' })
      }
    }
    const textContent = paragraphs.join('\n')
    const contentJson = { type: 'doc', content: paragraphs.map((t) => ({ type: 'paragraph', content: [{ type: 'text', text: t }] })) }
    await call(tokens, '/writing/chapter/chapterSaveContent', { id: chapter.id, title: '第1章', textContent, contentJson, expectedVersion: 0 })

    const context = await browser.newContext({ baseURL: svc.origin, viewport: { width: 1440, height: 900 }, locale: 'zh-CN' })
    await context.addInitScript(([user, copilot]) => {
      if (!localStorage.getItem('mz-user')) localStorage.setItem('mz-user', user)
      localStorage.setItem('mz_ai_copilot_config', copilot)
    }, [JSON.stringify({ ...tokens, isLoggedIn: true, userInfo: { nickname: 'bench', avatar: '', points: 0 } }), JSON.stringify({ enabled: completion === 'on' })])
    const page = await context.newPage()
    await page.goto(`/writing/${book.id}`)
    const started = Date.now()
    await page.locator('[data-test="chapter-body"] .ProseMirror').waitFor()
    await page.waitForFunction((n) => document.querySelectorAll('[data-test="chapter-body"] .ProseMirror > p').length >= n, paragraphs.length, { timeout: 120_000 })
    const openMs = Date.now() - started
    if (marks) {
      await page.waitForFunction(() => document.querySelectorAll('[data-test="chapter-body"] .mz-sensitive').length > 0, undefined, { timeout: 120_000 })
      await page.waitForFunction(() => document.querySelectorAll('[data-test="chapter-body"] .mz-entity').length > 0, undefined, { timeout: 120_000 })
    }

    await page.evaluate(() => {
      const root = document.querySelector('[data-test="chapter-body"] .ProseMirror')
      const w = window
      w.__lat = []
      w.__frame = []
      let t0 = 0
      const start = () => {
        if (!t0) t0 = performance.now()
      }
      window.addEventListener('keydown', start, true)
      root.addEventListener('beforeinput', start, true)
      new MutationObserver(() => {
        if (!t0) return
        const began = t0
        t0 = 0
        // Queued after the editor's own observer ran the transaction and after the reactive flush it queued.
        queueMicrotask(() => queueMicrotask(() => w.__lat.push(performance.now() - began)))
        requestAnimationFrame(() => {
          const channel = new MessageChannel()
          channel.port1.onmessage = () => w.__frame.push(performance.now() - began)
          channel.port2.postMessage(0)
        })
      }).observe(root, { childList: true, subtree: true, characterData: true })
    })
    // Type in the middle of the chapter.
    await page.evaluate(() => {
      const ps = document.querySelectorAll('[data-test="chapter-body"] .ProseMirror > p')
      const p = ps[Math.floor(ps.length / 2)]
      p.scrollIntoView({ block: 'center' })
      const range = document.createRange()
      // Highlight marks split a paragraph into several text nodes: the first long enough one.
      const walker = document.createTreeWalker(p, NodeFilter.SHOW_TEXT)
      let node = walker.nextNode()
      while (node && node.length < 3) node = walker.nextNode()
      range.setStart(node, Math.min(10, node.length - 1))
      range.collapse(true)
      const sel = getSelection()
      sel.removeAllRanges()
      sel.addRange(range)
      document.querySelector('[data-test="chapter-body"] .ProseMirror').focus()
    })
    // Warm-up keys (not counted): the first ones compile the code paths and create the audio context.
    for (let i = 0; i < 10; i += 1) await page.keyboard.type('a', { delay: 20 })
    await page.evaluate(() => { window.__lat.length = 0; window.__frame.length = 0 })
    for (let i = 0; i < KEYS; i += 1) await page.keyboard.type('a', { delay: 20 })
    const plain = await page.evaluate(() => window.__lat.splice(0))
    if (process.env.DUMP) console.log(plain.map((v) => v.toFixed(1)).join(' '))
    const plainFrame = await page.evaluate(() => window.__frame.splice(0))

    const cdp = await context.newCDPSession(page)
    for (let i = 0; i < KEYS / 4; i += 1) {
      for (const t of ['z', 'zh', 'zho', 'zhong']) await cdp.send('Input.imeSetComposition', { text: t, selectionStart: t.length, selectionEnd: t.length })
      await cdp.send('Input.insertText', { text: '中' })
      await new Promise((r) => setTimeout(r, 20))
    }
    const ime = await page.evaluate(() => window.__lat.splice(0))
    const imeFrame = await page.evaluate(() => window.__frame.splice(0))

    // Enter in the middle of the chapter: a new paragraph, a block more for everything that follows.
    for (let i = 0; i < 20; i += 1) {
      await page.keyboard.press('Enter')
      await page.keyboard.type('b', { delay: 20 })
      await new Promise((r) => setTimeout(r, 30))
    }
    const all = await page.evaluate(() => window.__lat.splice(0))
    const allFrame = await page.evaluate(() => window.__frame.splice(0))
    // Every other sample is the Enter (the ones between are the typed letter).
    const enter = all.filter((_, i) => i % 2 === 0)
    const enterFrame = allFrame.filter((_, i) => i % 2 === 0)
    const fmt = (v) => (v.length ? `p50 ${pct(v, 50).toFixed(2)} ms  p95 ${pct(v, 95).toFixed(2)} ms  (n=${v.length})` : 'no samples')
    if (completion === 'off') keyP95.set(`${size}:${marks}`, pct(plain, 95))
    const marksNote = marks ? ', 200 names highlighted and a sensitive word marked' : ''
    console.log(`editor ${String(size).padStart(6)} chars, automatic completion ${completion}${marksNote}  open ${openMs} ms`)
    console.log(`  keys         ${fmt(plain)}   next frame ${fmt(plainFrame)}`)
    console.log(`  composition  ${fmt(ime)}   next frame ${fmt(imeFrame)}`)
    console.log(`  enter        ${fmt(enter)}   next frame ${fmt(enterFrame)}`)
    await context.close()
  }
  // The sensitive-word check the editor sends after typing, on the same chapters' text (with the
  // word of the list in every paragraph), timed over loopback from here: CHECK_CALLS calls each.
  // The client is kept out of the figure as far as it can be: the body is encoded once and sent
  // on one kept-alive connection, so the time is the service's answer and the transport.
  const checkCalls = Number(process.env.CHECK_CALLS ?? 40)
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 })
  const post = (path, body) =>
    new Promise((ok, fail) => {
      const req = http.request(`${svc.origin}/api${path}`, { method: 'POST', agent, headers: { 'Content-Type': 'application/json', 'Content-Length': body.length, Authorization: `Bearer ${tokens.token}` } }, (res) => {
        const parts = []
        res.on('data', (d) => parts.push(d))
        res.on('end', () => ok(Buffer.concat(parts).toString('utf8')))
        res.on('error', fail)
      })
      req.on('error', fail)
      req.end(body)
    })
  for (const size of (process.env.CHECK_SIZES ?? '100000,300000').split(',').filter(Boolean).map(Number)) {
    const parts = []
    for (let n = 0; n < size; n += line.length) parts.push(line.slice(0, Math.min(line.length, size - n)))
    const body = Buffer.from(JSON.stringify({ content: parts.join('\n') }))
    const times = []
    let found = 0
    for (let i = 0; i < checkCalls + 3; i += 1) {
      const t0 = performance.now()
      const reply = await post('/writing/utility/check', body)
      if (i >= 3) times.push(performance.now() - t0)
      const json = JSON.parse(reply)
      if (json.code !== 200) throw new Error(`check: ${reply.slice(0, 200)}`)
      found = Number(json.data.total)
    }
    console.log(`check /writing/utility/check ${String(size).padStart(6)} chars (${found} hits, ${(body.length / 1e6).toFixed(2)} MB): p50 ${pct(times, 50).toFixed(2)} ms  p95 ${pct(times, 95).toFixed(2)} ms  (n=${times.length}, goal p95 well under 50 ms)`)
  }
  agent.destroy()
  for (const size of MARK_SIZES) {
    const on = keyP95.get(`${size}:true`)
    const off = keyP95.get(`${size}:false`)
    if (on !== undefined && off !== undefined) console.log(`editor ${size} chars: keystroke p95 with marks ${on.toFixed(2)} ms / without ${off.toFixed(2)} ms = ${(on / off).toFixed(2)}x (goal at most 1.1x)`)
  }
} finally {
  await browser.close()
  svc.stop()
}
