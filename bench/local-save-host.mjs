// See local-save-host.sh. Bundles the chapter store and the editor's document JSON for the page,
// starts the host under WebKitWebDriver with a fresh HOME, and runs the saves in its main window.
import { execFileSync, spawn } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { createServer } from 'node:net'
import { cpus, loadavg, tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { build } from 'rolldown'

const root = resolve(fileURLToPath(new URL('..', import.meta.url)))
// MZ_BENCH_UI: another copy of ui/ (an earlier commit's, to compare before and after a change).
const ui = resolve(process.env.MZ_BENCH_UI ?? join(root, 'ui'))
const hasDocJson = existsSync(join(ui, 'writing/editor/docJson.ts'))
const SIZES = (process.env.SIZES ?? '100000,300000').split(',').map(Number)
const RUNS = Number(process.env.RUNS) || 40

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
const freePort = () => new Promise((done) => {
  const s = createServer().listen(0, '127.0.0.1', () => { const p = s.address().port; s.close(() => done(p)) })
})
async function call(base, method, path, body) {
  const res = await fetch(base + path, { method, headers: body ? { 'content-type': 'application/json' } : undefined, body: body ? JSON.stringify(body) : undefined })
  const json = await res.json()
  if (!res.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`)
  return json.value
}

async function pageBundle() {
  const cache = join(root, 'node_modules', '.cache')
  mkdirSync(cache, { recursive: true })
  const dir = mkdtempSync(join(cache, 'mz-host-save-'))
  const entry = join(dir, 'entry.ts')
  writeFileSync(entry, `
    import { DatabaseChapterStore } from ${JSON.stringify(join(ui, 'local/databaseStore.ts'))}
    import { IndexedDbChapterStore } from ${JSON.stringify(join(ui, 'local/indexedDbStore.ts'))}
    import { recordText } from ${JSON.stringify(join(ui, 'local/jsonText.ts'))}
    import { normalizeChapterRecord } from ${JSON.stringify(join(ui, 'local/normalize.ts'))}
    ${hasDocJson ? `import { DocJson } from ${JSON.stringify(join(ui, 'writing/editor/docJson.ts'))}` : 'class DocJson { of(doc) { return doc.toJSON() } } // the editor\'s getJSON: the whole document each time'}
    import { getSchema } from '@tiptap/core'
    import StarterKit from '@tiptap/starter-kit'
    import { Node } from '@tiptap/pm/model'
    ;(globalThis as any).__mzSaveBench = { DatabaseChapterStore, IndexedDbChapterStore, DocJson, schema: getSchema([StarterKit]), Node, recordText, normalizeChapterRecord }
  `)
  await build({
    input: entry,
    platform: 'browser',
    // The editor's document JSON enters ui/local by its index; of it, the page needs only the JSON text.
    plugins: [{ name: 'local-json-text', resolveId: (source) => (source === '@/local' ? join(ui, 'local/jsonText.ts') : null) }],
    resolve: { alias: { '@': ui } },
    output: { file: join(dir, 'page.js'), format: 'iife' },
    logLevel: 'silent',
  })
  const code = readFileSync(join(dir, 'page.js'), 'utf8')
  rmSync(dir, { recursive: true, force: true })
  return code
}

// Runs in the page: saves after one changed block each, timed, with a ticker for the longest stall.
const PAGE_RUN = `
const [chars, runs, done] = arguments
const { DatabaseChapterStore, IndexedDbChapterStore, DocJson, schema, Node, recordText, normalizeChapterRecord } = window.__mzSaveBench
const invoke = (cmd, args) => window.__MZ_IPC__.invoke(cmd, args)
// The store's calls, timed: when the call was made, when invoke returned, when the answer was in.
const marks = {}
const timedInvoke = (cmd, args) => {
  marks.call = performance.now()
  const answer = invoke(cmd, args)
  marks.sent = performance.now()
  return answer.then((value) => { marks.answered = performance.now(); return value })
}
const store = new DatabaseChapterStore(timedInvoke, new IndexedDbChapterStore())
const sentence = '夜色如墨，长街尽头的灯火一盏盏亮起，他握紧了手中的旧信。'
const paragraphs = []
for (let total = 0; total < chars;) { const p = sentence.repeat(3).slice(0, Math.min(90, chars - total)); paragraphs.push(p); total += p.length }
const para = (t) => ({ type: 'paragraph', content: [{ type: 'text', text: t }] })
let doc = Node.fromJSON(schema, { type: 'doc', content: paragraphs.map(para) })
const json = new DocJson()
const base = json.of(doc)
const mid = paragraphs.length >> 1
const textOf = (d) => d.textBetween(0, d.content.size, '\\n', '\\n')
let stall = 0, last = performance.now(), ticking = true
const channel = new MessageChannel()
channel.port1.onmessage = () => { const now = performance.now(); stall = Math.max(stall, now - last); last = now; if (ticking) channel.port2.postMessage(0) }
const run = async () => {
  if (!(await store.usingDatabase())) throw new Error('the host database is not in use')
  const samples = []
  const drafts = []
  let maxStall = 0
  let lastDraft = null
  const parts = { before: [], call: [], host: [], after: [] }
  for (let i = -5; i < runs; i += 1) {
    // one block changes, as after a keystroke; the rest are the same objects
    paragraphs[mid] = paragraphs[mid] + '风'
    doc = doc.copy(doc.content.replaceChild(mid, schema.nodeFromJSON(para(paragraphs[mid]))))
    await new Promise((r) => setTimeout(r, 5))
    stall = 0; last = performance.now(); ticking = true; channel.port2.postMessage(0)
    const t0 = performance.now()
    const draft = { userId: '1', bookId: '1', chapterId: 1, title: '第一章', textContent: textOf(doc), contentJson: json.of(doc),
      remoteVersion: 3, baseRemoteVersion: 3, baseTitle: '第一章', baseTextContent: '', baseContentJson: base, dirty: true, updatedAt: Date.now() }
    const t1 = performance.now()
    await store.saveChapterLocal(draft, { keepConflict: true })
    lastDraft = draft
    const took = performance.now() - t0
    if (i >= 0) drafts.push(t1 - t0)
    ticking = false
    const now = performance.now(); stall = Math.max(stall, now - last)
    if (i >= 0) {
      samples.push(took); maxStall = Math.max(maxStall, stall)
      parts.before.push(marks.call - t1); parts.call.push(marks.sent - marks.call)
      parts.host.push(marks.answered - marks.sent); parts.after.push(t0 + took - marks.answered)
    }
  }
  const rows = await invoke('plugin:sql|select', { db: 'sqlite:mz-writing.db', query: 'SELECT length(CAST(payload AS BLOB)) AS bytes FROM chapter_contents', values: [] })
  // The stored row is exactly the text of a fresh full serialisation of the last draft.
  const [row] = await invoke('plugin:sql|select', { db: 'sqlite:mz-writing.db', query: 'SELECT payload, conflict, dirty, localVersion FROM chapter_contents', values: [] })
  const fresh = { ...normalizeChapterRecord({ ...lastDraft, contentJson: doc.toJSON(), baseContentJson: JSON.parse(JSON.stringify(base)) }),
    conflict: Boolean(row.conflict), dirty: Boolean(row.dirty), localVersion: row.localVersion }
  if (row.payload !== recordText(fresh)) throw new Error('the stored row is not the text of a fresh serialisation of the last draft')
  const p0 = performance.now()
  for (let i = 0; i < 20; i += 1) await invoke('plugin:sql|select', { db: 'sqlite:mz-writing.db', query: 'SELECT 1 AS one', values: [] })
  const roundTrip = (performance.now() - p0) / 20
  // Where a call's time goes: a text of the row's size (the record's own JSON, quotes and all)
  // sent as an argument (SQLite only measures it), and sent back as the answer. "sync" is the
  // part before invoke returns (the page's and the channel's work up to the post).
  const big = JSON.stringify({ textContent: textOf(doc), contentJson: doc.toJSON(), baseContentJson: base })
  const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1]
  const timeCall = async (query, values) => {
    const sync = [], total = []
    for (let i = -2; i < 10; i += 1) {
      await new Promise((r) => setTimeout(r, 5))
      const t0 = performance.now()
      const p = invoke('plugin:sql|select', { db: 'sqlite:mz-writing.db', query, values })
      const t1 = performance.now()
      const got = await p
      const t2 = performance.now()
      if (!Array.isArray(got) || !got.length) throw new Error('no answer')
      if (i >= 0) { sync.push(t1 - t0); total.push(t2 - t0) }
    }
    return { sync: median(sync), total: median(total) }
  }
  const argument = await timeCall('SELECT length($1) AS n', [big])
  const echo = await timeCall('SELECT $1 AS v', [big])
  const answer = { total: echo.total - argument.total }
  // The same ticker as long again with no saves: what the machine alone blocks the thread.
  let restStall = 0
  for (const took of samples) {
    await new Promise((r) => setTimeout(r, 5))
    stall = 0; last = performance.now(); ticking = true; channel.port2.postMessage(0)
    await new Promise((r) => setTimeout(r, took))
    ticking = false
    restStall = Math.max(restStall, stall, performance.now() - last)
  }
  return { samples, drafts, maxStall, restStall, parts, bytes: rows[0].bytes, roundTrip, bigChars: big.length, argument, echo, answer }
}
run().then((r) => done({ ok: r }), (e) => done({ error: String(e && e.stack || e) }))
`

// The anchor: the same row written straight into SQLite, same pragmas, in the same folder.
const ANCHOR = `
import sqlite3, sys, time, os
src, dst, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
src_db = sqlite3.connect(src)
schema = src_db.execute("SELECT sql FROM sqlite_master WHERE name = 'chapter_contents'").fetchone()[0]
row = src_db.execute('SELECT * FROM chapter_contents').fetchone()
payload = [d[0] for d in src_db.execute('SELECT * FROM chapter_contents').description].index('payload')
db = sqlite3.connect(dst, isolation_level=None)
for p in ('PRAGMA journal_mode=WAL', 'PRAGMA synchronous=FULL'): db.execute(p)
db.execute(schema)
insert = 'INSERT OR REPLACE INTO chapter_contents VALUES (%s)' % ','.join('?' * len(row))
xs = []
for i in range(runs + 5):
    r = list(row); r[payload] = r[payload][:-1] + (' ' * (i % 2)) + '}'
    t = time.perf_counter()
    db.execute(insert, r)
    if i >= 5: xs.append((time.perf_counter() - t) * 1000)
print(' '.join('%.3f' % x for x in xs))
`

function stats(xs) {
  const s = [...xs].sort((a, b) => a - b)
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))]
  return { median: at(0.5), p95: at(0.95) }
}

const code = await pageBundle()
console.log(`(load average ${loadavg().map((x) => x.toFixed(1)).join(' ')} on ${cpus().length} cores)`)
console.log(`local save through the desktop host's bridge into mz-writing.db, ${RUNS} saves per size, one changed block each`)
for (const chars of SIZES) {
  const home = mkdtempSync(join(tmpdir(), 'mz-host-save-'))
  const config = join(home, 'c')
  const env = { ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'd'), XDG_CONFIG_HOME: config, XDG_CACHE_HOME: join(home, 'k'),
    MESA_SHADER_CACHE_DISABLE: 'true', MZ_SERVICE_ORIGIN: 'http://127.0.0.1:9' }
  delete env.MZ_DEV
  const port = await freePort()
  const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], { env, stdio: 'ignore' })
  const base = `http://127.0.0.1:${port}`
  try {
    for (let i = 0; ; i++) {
      try { if ((await call(base, 'GET', '/status')).ready) break } catch {}
      if (i > 100) throw new Error('WebKitWebDriver did not start')
      await sleep(100)
    }
    const { sessionId } = await call(base, 'POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: process.env.MZ_HOST, args: ['--automation'] } } },
    })
    const s = `/session/${sessionId}`
    await call(base, 'POST', `${s}/timeouts`, { script: 600000 })
    for (let i = 0; !(await call(base, 'POST', `${s}/execute/sync`, { script: 'return !!window.__MZ_IPC__', args: [] }).catch(() => false)); i++) {
      if (i > 200) throw new Error('the bridge never appeared')
      await sleep(100)
    }
    await call(base, 'POST', `${s}/execute/sync`, { script: code, args: [] })
    const got = await call(base, 'POST', `${s}/execute/async`, { script: PAGE_RUN, args: [chars, RUNS] })
    if (got.error) throw new Error(got.error)
    const { samples, drafts, maxStall, restStall, parts, bytes, roundTrip, bigChars, argument, echo } = got.ok
    const save = stats(samples)
    const db = join(config, 'com.mozhan.writing', 'mz-writing.db')
    const anchorSamples = execFileSync('python3', ['-c', ANCHOR, db, join(config, 'com.mozhan.writing', 'raw-anchor.db'), String(RUNS)], { encoding: 'utf8' })
      .trim().split(' ').map(Number)
    const anchor = stats(anchorSamples)
    console.log(`  ${chars} characters (row of ${(bytes / 1e6).toFixed(2)} MB): save median ${save.median.toFixed(2)} ms, p95 ${save.p95.toFixed(2)} ms;` +
      ` main thread blocked at most ${maxStall.toFixed(1)} ms (the same ticker at rest, as long: ${restStall.toFixed(1)} ms)`)
    const m = (xs) => stats(xs).median.toFixed(2)
    console.log(`    where a save's time goes (medians): the store before its call ${m(parts.before)} ms, the call until invoke returned ${m(parts.call)} ms,` +
      ` the host's answer ${m(parts.host)} ms, after the answer ${m(parts.after)} ms`)
    console.log(`    of which the draft (document JSON and text, as the editor makes them): median ${stats(drafts).median.toFixed(2)} ms;` +
      ` an empty bridge call: ${roundTrip.toFixed(2)} ms`)
    console.log(`    raw SQLite write of the same row (WAL, synchronous FULL): median ${anchor.median.toFixed(2)} ms, p95 ${anchor.p95.toFixed(2)} ms;` +
      ` save/raw median ${(save.median / anchor.median).toFixed(2)}x`)
    console.log(`    a call carrying a text of ${bigChars} characters: ${argument.total.toFixed(2)} ms (before invoke returns: ${argument.sync.toFixed(2)} ms);` +
      ` carrying it there and back: ${echo.total.toFixed(2)} ms`)
    await call(base, 'DELETE', s).catch(() => {})
  } catch (e) {
    console.log(`  ${chars} characters: failed: ${e.message}`)
  } finally {
    driver.kill('SIGTERM')
    await sleep(300)
    try { rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 300 }) } catch {}
  }
}
