// Chapter editor benchmark. Prints figures; asserts nothing. The goal is p95 < 16 ms at 300,000
// characters. Latency is measured in the page from the keystroke (the first keydown or, for an
// input method, beforeinput event, in the capture phase) to the committed transaction: the end of
// all synchronous work it causes — the editor's transaction, counting, save scheduling — and of the
// interface's reactive updates that it queued (a microtask queued after the DOM changed). The time
// to the next frame (until the browser has laid out and painted the first frame after the change)
// is printed beside it. Enter, which adds a block, is measured the same way. Opening a chapter is
// timed from the click on its row in the table of contents to the first painted frame that shows
// all its blocks, beside the anchor: a bare ProseMirror page (prosemirror-model/state/view, a
// schema with the editor's node and mark names, the editor's text column) that fetches the same
// stored chapter, builds the document from its JSON and creates an editor on it, timed from the
// fetch to its first painted frame. Last, the sensitive-word check call is timed on 100,000 and
// 300,000 characters. PROFILE=1 adds where the main thread's time goes during one opening and
// the Enter presses (JavaScript self and total time per function).
import { spawn } from 'node:child_process'
import http from 'node:http'
import { mkdtempSync, rmSync, existsSync, writeFileSync, readFileSync } from 'node:fs'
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

const OPEN_RUNS = Number(process.env.OPEN_RUNS ?? 5)
const ENTERS = Number(process.env.ENTERS ?? 40)
const PROFILE = !!process.env.PROFILE

// The bare ProseMirror page of the opening anchor: its modules come from the project's own
// node_modules through an import map, served on the service's origin so that it fetches the
// chapter with the same credentials as the interface.
const PM_MODULES = {
  'prosemirror-model': 'prosemirror-model/dist/index.js',
  'prosemirror-transform': 'prosemirror-transform/dist/index.js',
  'prosemirror-state': 'prosemirror-state/dist/index.js',
  'prosemirror-view': 'prosemirror-view/dist/index.js',
  'prosemirror-keymap': 'prosemirror-keymap/dist/index.js',
  'prosemirror-commands': 'prosemirror-commands/dist/index.js',
  'prosemirror-history': 'prosemirror-history/dist/index.js',
  orderedmap: 'orderedmap/dist/index.js',
  'rope-sequence': 'rope-sequence/dist/index.js',
  'w3c-keyname': 'w3c-keyname/index.js',
}
const BARE_SCRIPT = `
import { Schema, Node } from 'prosemirror-model'
import { EditorState } from 'prosemirror-state'
import { EditorView } from 'prosemirror-view'
import { keymap } from 'prosemirror-keymap'
import { baseKeymap } from 'prosemirror-commands'
import { history } from 'prosemirror-history'
// The editor's node and mark names, so that the stored JSON reads as it is.
const block = (tag, extra = {}) => ({ content: 'inline*', group: 'block', parseDOM: [{ tag }], toDOM: () => [tag, 0], ...extra })
const schema = new Schema({
  nodes: {
    doc: { content: 'block+' },
    paragraph: block('p'),
    heading: { attrs: { level: { default: 1 } }, content: 'inline*', group: 'block', defining: true, toDOM: (n) => ['h' + n.attrs.level, 0] },
    blockquote: { content: 'block+', group: 'block', toDOM: () => ['blockquote', 0] },
    codeBlock: { attrs: { language: { default: null } }, content: 'text*', marks: '', group: 'block', code: true, toDOM: () => ['pre', ['code', 0]] },
    horizontalRule: { group: 'block', toDOM: () => ['hr'] },
    bulletList: { content: 'listItem+', group: 'block', toDOM: () => ['ul', 0] },
    orderedList: { attrs: { start: { default: 1 }, type: { default: null } }, content: 'listItem+', group: 'block', toDOM: () => ['ol', 0] },
    listItem: { content: 'paragraph block*', defining: true, toDOM: () => ['li', 0] },
    text: { group: 'inline' },
    hardBreak: { inline: true, group: 'inline', selectable: false, toDOM: () => ['br'] },
  },
  marks: {
    bold: { toDOM: () => ['strong', 0] },
    italic: { toDOM: () => ['em', 0] },
    strike: { toDOM: () => ['s', 0] },
    underline: { toDOM: () => ['u', 0] },
    code: { toDOM: () => ['code', 0] },
    link: { attrs: { href: { default: null }, target: { default: null }, rel: { default: null }, class: { default: null } }, inclusive: false, toDOM: (m) => ['a', { href: m.attrs.href }, 0] },
  },
})
let view = null
window.__open = async (id, token) => {
  view?.destroy()
  view = null
  document.getElementById('host').textContent = ''
  await new Promise((r) => setTimeout(r, 50))
  const t0 = performance.now()
  const res = await fetch('/api/writing/chapter/chapterDetail?id=' + id, { headers: { Authorization: 'Bearer ' + token } })
  const data = (await res.json()).data
  const json = typeof data.contentJson === 'string' ? JSON.parse(data.contentJson) : data.contentJson
  const doc = Node.fromJSON(schema, json)
  view = new EditorView(document.getElementById('host'), {
    state: EditorState.create({ doc, plugins: [history(), keymap(baseKeymap)] }),
  })
  // The first frame that shows it, painted.
  return new Promise((resolve) => requestAnimationFrame(() => {
    const channel = new MessageChannel()
    channel.port1.onmessage = () => resolve({ ms: performance.now() - t0, blocks: view.dom.childElementCount })
    channel.port2.postMessage(0)
  }))
}
`

/** The editor page's text column (width, font, line height, paragraph gap) for the bare page. */
function bareHtml(column) {
  const imports = Object.fromEntries(Object.keys(PM_MODULES).map((name) => [name, `/bench-bare/pm/${name}.js`]))
  return `<!doctype html><html><head><meta charset="utf-8"><title>bare</title>
<script type="importmap">${JSON.stringify({ imports })}</script>
<style>
html, body { margin: 0; height: 100%; }
#scroll { height: 100%; overflow: auto; }
#host { width: ${column.width}px; margin: 24px auto 120px; font-family: ${column.fontFamily}; font-size: ${column.fontSize}; line-height: ${column.lineHeight}; letter-spacing: ${column.letterSpacing}; }
#host .ProseMirror { outline: none; white-space: pre-wrap; word-wrap: break-word; }
#host .ProseMirror > * { margin: 0; text-indent: ${column.textIndent}; }
#host .ProseMirror > * + * { margin-top: ${column.gap}; }
</style></head><body><div id="scroll"><div id="host"></div></div>
<script type="module">${BARE_SCRIPT}</script></body></html>`
}

async function routeBarePage(context, column) {
  await context.route(/\/bench-bare\//, async (route) => {
    const path = new URL(route.request().url()).pathname
    const module = /^\/bench-bare\/pm\/(.+)\.js$/.exec(path)
    if (module && PM_MODULES[module[1]]) {
      return route.fulfill({ contentType: 'text/javascript', body: readFileSync(join(root, 'node_modules', PM_MODULES[module[1]]), 'utf8') })
    }
    if (path === '/bench-bare/index.html') return route.fulfill({ contentType: 'text/html', body: bareHtml(column) })
    return route.fulfill({ status: 404, body: '' })
  })
}

/** The editor page's text column, read from its body. */
function readColumn(page) {
  return page.evaluate(() => {
    const body = document.querySelector('[data-test="chapter-body"] .ProseMirror')
    const s = getComputedStyle(body)
    const first = body.firstElementChild ? getComputedStyle(body.firstElementChild) : s
    const pad = (Number.parseFloat(s.paddingLeft) || 0) + (Number.parseFloat(s.paddingRight) || 0)
    return {
      width: body.clientWidth - pad,
      fontFamily: s.fontFamily,
      fontSize: first.fontSize,
      lineHeight: first.lineHeight,
      letterSpacing: first.letterSpacing,
      textIndent: first.textIndent,
      gap: first.lineHeight,
    }
  })
}

/** Clicks a chapter's row and answers the time until the first painted frame with `blocks` body blocks. */
function timedOpen(page, chapterId, blocks) {
  return page.evaluate(
    ({ chapterId, blocks }) =>
      new Promise((resolve) => {
        const row = document.querySelector(`[data-test="chapter-row"][data-id="${chapterId}"]`)
        const t0 = performance.now()
        const shown = () => {
          const body = document.querySelector('[data-test="chapter-body"] .ProseMirror')
          return body !== null && body.isConnected && body.childElementCount === blocks
        }
        const wait = () => {
          if (!shown()) return requestAnimationFrame(wait)
          // Posted during this frame's animation callbacks: it runs once the frame is painted.
          const channel = new MessageChannel()
          channel.port1.onmessage = () => resolve(performance.now() - t0)
          channel.port2.postMessage(0)
        }
        row.click()
        requestAnimationFrame(wait)
      }),
    { chapterId, blocks },
  )
}

const median = (values) => pct(values, 50)

/** Runs `fn` under the JavaScript profiler (PROFILE=1) and prints where the time went. */
async function profiled(context, page, label, fn) {
  if (!PROFILE) return fn()
  if (process.env.PROFILE === 'trace') {
    // The browser's own work: style recalculation and layout, with how many elements each touched.
    await page.evaluate(() => {
      window.__sheetWrites = 0
      const style = document.querySelector('style[data-render-window]')
      if (style) new MutationObserver(() => (window.__sheetWrites += 1)).observe(style, { childList: true, characterData: true, subtree: true })
    })
    await browser.startTracing(page, { categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline.invalidationTracking', 'disabled-by-default-devtools.timeline.stack'] })
    const out = await fn()
    console.log(`  window rule rewritten ${await page.evaluate(() => window.__sheetWrites)} times`)
    const events = JSON.parse((await browser.stopTracing()).toString()).traceEvents ?? []
    const sum = (name) => {
      const list = events.filter((e) => e.name === name && e.ph === 'X')
      return { n: list.length, ms: list.reduce((a, e) => a + (e.dur ?? 0), 0) / 1000, list }
    }
    const style = sum('UpdateLayoutTree')
    const layout = sum('Layout')
    const elements = style.list.map((e) => e.args?.elementCount ?? 0)
    const dirty = layout.list.map((e) => e.args?.beginData?.dirtyObjects ?? 0)
    const big = style.list.filter((e) => (e.args?.elementCount ?? 0) > 1000)
    const reasons = new Map()
    for (const e of events.filter((e) => /Invalidation/.test(e.name))) {
      const d = e.args?.data ?? {}
      const k = `${e.name}:${d.reason ?? d.invalidationSet?.id ?? ''}:${d.nodeName ?? ''}:${(d.stackTrace ?? []).slice(0, 3).map((f) => f.functionName).join('<')}`
      reasons.set(k, (reasons.get(k) ?? 0) + 1)
    }
    console.log(`  big style recalcs ${big.length}: ${big.map((e) => `${(e.dur / 1000).toFixed(1)}ms/${e.args?.elementCount}`).join(' ')}`)
    console.log(`  invalidations: ${[...reasons.entries()].sort((a, b) => b[1] - a[1]).slice(0, 25).map(([k, n]) => `${n}x ${k}`).join('\n    ')}`)
    console.log(`  trace of ${label}: style ${style.n}x ${style.ms.toFixed(1)} ms (elements max ${Math.max(0, ...elements)}, p50 ${pct(elements, 50) ?? 0}); layout ${layout.n}x ${layout.ms.toFixed(1)} ms (dirty objects max ${Math.max(0, ...dirty)}, p50 ${pct(dirty, 50) ?? 0}); paint ${sum('Paint').ms.toFixed(1)} ms`)
    return out
  }
  const cdp = await context.newCDPSession(page)
  await cdp.send('Profiler.enable')
  await cdp.send('Profiler.setSamplingInterval', { interval: 100 })
  await cdp.send('Profiler.start')
  const out = await fn()
  const { profile } = await cdp.send('Profiler.stop')
  await cdp.detach()
  const byId = new Map(profile.nodes.map((n) => [n.id, n]))
  const parent = new Map()
  for (const n of profile.nodes) for (const c of n.children ?? []) parent.set(c, n.id)
  const keyOf = (n) => {
    const f = n.callFrame
    return `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber}`
  }
  const self = new Map()
  const total = new Map()
  profile.samples.forEach((id, i) => {
    const dt = (profile.timeDeltas[i + 1] ?? 0) / 1000
    const node = byId.get(id)
    self.set(keyOf(node), (self.get(keyOf(node)) ?? 0) + dt)
    const seen = new Set()
    for (let at = id; at !== undefined; at = parent.get(at)) {
      const k = keyOf(byId.get(at))
      if (seen.has(k)) continue
      seen.add(k)
      total.set(k, (total.get(k) ?? 0) + dt)
    }
  })
  const top = (map, n) => [...map.entries()].filter(([k]) => !/^\((idle|root)\)/.test(k)).sort((a, b) => b[1] - a[1]).slice(0, n)
  console.log(`  profile of ${label}: self ${top(self, 14).map(([k, ms]) => `${k} ${ms.toFixed(1)}`).join('; ')}`)
  console.log(`  profile of ${label}: total ${top(total, 30).map(([k, ms]) => `${k} ${ms.toFixed(1)}`).join('; ')}`)
  return out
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
    // A short chapter first (the page opens it), then the long one the figures are about.
    const short = await call(tokens, '/writing/chapter/chapterAdd', { bookId: book.id, title: '第1章', volumeId: String(volume.id) })
    const chapter = await call(tokens, '/writing/chapter/chapterAdd', { bookId: book.id, title: '第2章', volumeId: String(volume.id) })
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
    await call(tokens, '/writing/chapter/chapterSaveContent', { id: chapter.id, title: '第2章', textContent, contentJson, expectedVersion: 0 })
    const shortText = '短章。'
    await call(tokens, '/writing/chapter/chapterSaveContent', {
      id: short.id,
      title: '第1章',
      textContent: shortText,
      contentJson: { type: 'doc', content: [{ type: 'paragraph', content: [{ type: 'text', text: shortText }] }] },
      expectedVersion: 0,
    })

    const context = await browser.newContext({ baseURL: svc.origin, viewport: { width: 1440, height: 900 }, locale: 'zh-CN' })
    await context.addInitScript(([user, copilot]) => {
      if (!localStorage.getItem('mz-user')) localStorage.setItem('mz-user', user)
      localStorage.setItem('mz_ai_copilot_config', copilot)
    }, [JSON.stringify({ ...tokens, isLoggedIn: true, userInfo: { nickname: 'bench', avatar: '', points: 0 } }), JSON.stringify({ enabled: completion === 'on' })])
    const page = await context.newPage()
    await page.goto(`/writing/${book.id}`)
    const shortShown = () =>
      page.waitForFunction((t) => document.querySelector('[data-test="chapter-body"] .ProseMirror')?.textContent === t, shortText, { timeout: 120_000 })
    await shortShown()
    const column = await readColumn(page)

    // Opening the long chapter from the table of contents: the first time (the chapter store has
    // no copy yet) and again after the short chapter was shown in between.
    const opens = []
    for (let i = 0; i < Math.max(1, OPEN_RUNS); i += 1) {
      if (i > 0) {
        await page.locator(`[data-test="chapter-row"][data-id="${short.id}"]`).click()
        await shortShown()
        await new Promise((r) => setTimeout(r, 300))
      }
      const label = `opening ${size} chars (${i === 0 ? 'first' : 'again'})`
      opens.push(await (i === 0 || i === OPEN_RUNS - 1 ? profiled(context, page, label, () => timedOpen(page, chapter.id, paragraphs.length)) : timedOpen(page, chapter.id, paragraphs.length)))
    }
    // The anchor: a bare ProseMirror page opening the same stored chapter, as many times.
    const bareContext = await browser.newContext({ baseURL: svc.origin, viewport: { width: 1440, height: 900 }, locale: 'zh-CN' })
    await routeBarePage(bareContext, column)
    const bare = await bareContext.newPage()
    await bare.goto('/bench-bare/index.html')
    await bare.waitForFunction(() => typeof window.__open === 'function')
    const anchors = []
    for (let i = 0; i < Math.max(1, OPEN_RUNS); i += 1) {
      const got = await bare.evaluate(([id, token]) => window.__open(id, token), [chapter.id, tokens.token])
      if (got.blocks !== paragraphs.length) throw new Error(`bare page shows ${got.blocks} blocks, not ${paragraphs.length}`)
      anchors.push(got.ms)
    }
    await bareContext.close()
    await page.bringToFront()
    await new Promise((r) => setTimeout(r, 500))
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
    await profiled(context, page, `${ENTERS} Enter presses at ${size} chars`, async () => {
      for (let i = 0; i < ENTERS; i += 1) {
        await page.keyboard.press('Enter')
        await page.keyboard.type('b', { delay: 20 })
        await new Promise((r) => setTimeout(r, 30))
      }
    })
    const all = await page.evaluate(() => window.__lat.splice(0))
    const allFrame = await page.evaluate(() => window.__frame.splice(0))
    // Every other sample is the Enter (the ones between are the typed letter).
    const enter = all.filter((_, i) => i % 2 === 0)
    const enterFrame = allFrame.filter((_, i) => i % 2 === 0)
    const fmt = (v) => (v.length ? `p50 ${pct(v, 50).toFixed(2)} ms  p95 ${pct(v, 95).toFixed(2)} ms  (n=${v.length})` : 'no samples')
    if (completion === 'off') keyP95.set(`${size}:${marks}`, pct(plain, 95))
    const marksNote = marks ? ', 200 names highlighted and a sensitive word marked' : ''
    const again = opens.length > 1 ? opens.slice(1) : opens
    const bareAgain = anchors.length > 1 ? anchors.slice(1) : anchors
    console.log(`editor ${String(size).padStart(6)} chars, automatic completion ${completion}${marksNote}`)
    console.log(
      `  open         first ${opens[0].toFixed(0)} ms, again p50 ${median(again).toFixed(0)} ms (n=${again.length})   bare ProseMirror first ${anchors[0].toFixed(0)} ms, again p50 ${median(bareAgain).toFixed(0)} ms   ratio first ${(opens[0] / anchors[0]).toFixed(2)}x, again ${(median(again) / median(bareAgain)).toFixed(2)}x (goal at most 1.2x)`,
    )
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
