// Chapter store and sync benchmarks. Bundles the interface's local modules for node with
// rolldown, then measures:
//   save  — saveChapterLocal of a 100,000-character chapter on each back end (median, p95)
//   flush — flushPending of 1,000 queued chapters against a local mz-service (chapters/s)
// Prints figures only; never a verdict.
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs'
import { cpus, loadavg } from 'node:os'
import { join, resolve } from 'node:path'
import { fileURLToPath, pathToFileURL } from 'node:url'
import { build } from 'rolldown'

const root = resolve(fileURLToPath(new URL('..', import.meta.url)))
const ui = join(root, 'ui')
const which = process.argv[2] ?? 'all'

async function loadModules() {
  mkdirSync(join(root, 'node_modules', '.cache'), { recursive: true })
  // Inside node_modules so that the bundle resolves sql.js and fake-indexeddb from there.
  const out = mkdtempSync(join(root, 'node_modules', '.cache', 'mz-local-bench-'))
  await build({
    input: {
      indexedDbStore: join(ui, 'local/indexedDbStore.ts'),
      databaseStore: join(ui, 'local/databaseStore.ts'),
      syncEngine: join(ui, 'local/syncEngine.ts'),
      sqlFacility: join(ui, 'local/testing/sqlFacility.ts'),
      httpApi: join(ui, 'local/testing/httpApi.ts'),
      service: join(ui, 'local/testing/service.ts'),
    },
    platform: 'node',
    external: [/^node:/, 'sql.js', 'fake-indexeddb', 'rolldown'],
    resolve: { alias: { '@': ui } },
    output: { dir: out, format: 'esm', entryFileNames: '[name].mjs' },
    logLevel: 'silent',
  })
  const load = (name) => import(pathToFileURL(join(out, `${name}.mjs`)).href)
  const modules = {
    ...(await load('indexedDbStore')),
    ...(await load('databaseStore')),
    ...(await load('syncEngine')),
    ...(await load('sqlFacility')),
    ...(await load('httpApi')),
    ...(await load('service')),
  }
  rmSync(out, { recursive: true, force: true })
  return modules
}

function chapterText(chars) {
  const sentence = '夜色如墨，长街尽头的灯火一盏盏亮起，他握紧了手中的旧信。'
  const paragraphs = []
  let total = 0
  while (total < chars) {
    const p = sentence.repeat(3).slice(0, Math.min(90, chars - total))
    paragraphs.push(p)
    total += p.length
  }
  return paragraphs
}

function docOf(paragraphs) {
  return { type: 'doc', content: paragraphs.map((p) => ({ type: 'paragraph', content: [{ type: 'text', text: p }] })) }
}

function stats(samples) {
  const sorted = [...samples].sort((a, b) => a - b)
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))]
  return { median: at(0.5), p95: at(0.95) }
}

async function benchSave(m) {
  const { IDBFactory } = await import('fake-indexeddb')
  const paragraphs = chapterText(100_000)
  const textContent = paragraphs.join('\n')
  const contentJson = docOf(paragraphs)
  const runs = 60
  const backends = [
    ['database store (SQL facility stand-in: sql.js, in memory)', async () => {
      const facility = await m.SqlFacility.create()
      return new m.DatabaseChapterStore(facility.invoke, new m.IndexedDbChapterStore(() => new IDBFactory()))
    }],
    ['fallback store (fake-indexeddb in node)', async () => new m.IndexedDbChapterStore(() => new IDBFactory())],
  ]
  console.log(`local save of a ${textContent.length}-character chapter (${paragraphs.length} paragraphs), ${runs} saves per back end`)
  for (const [name, make] of backends) {
    const store = await make()
    const draft = { userId: '1', bookId: '1', chapterId: 1, title: '第一章', textContent, contentJson, remoteVersion: 3, dirty: true }
    for (let i = 0; i < 5; i += 1) await store.saveChapterLocal(draft) // warm-up
    const samples = []
    for (let i = 0; i < runs; i += 1) {
      const edited = { ...draft, textContent: textContent + i, updatedAt: Date.now() }
      const t0 = performance.now()
      await store.saveChapterLocal(edited)
      samples.push(performance.now() - t0)
    }
    const { median, p95 } = stats(samples)
    console.log(`  ${name}: median ${median.toFixed(2)} ms, p95 ${p95.toFixed(2)} ms`)
  }
}

async function benchFlush(m) {
  const { IDBFactory } = await import('fake-indexeddb')
  const count = 1000
  const service = await m.startLocalService()
  try {
    const client = new m.HttpClient(service.origin)
    await client.register('13900000001')
    const bookId = (await client.post('/writing/book/bookAdd', { title: '基准书' })).data.id
    const facility = await m.SqlFacility.create()
    // Where the flush's time goes: the store's SQL calls (the stand-in runs them on this thread)
    // and the service's saves (several in flight at once).
    const spent = { sql: 0, sqlCalls: 0, saves: 0, saveCalls: 0, batches: 0, batchCalls: 0, batchItems: 0 }
    const timedSql = async (...a) => {
      const t = performance.now()
      try { return await facility.invoke(...a) } finally { spent.sql += performance.now() - t; spent.sqlCalls += 1 }
    }
    const store = new m.DatabaseChapterStore(timedSql, new m.IndexedDbChapterStore(() => new IDBFactory()))
    const api = m.httpSyncApi(client)
    const timedApi = {
      ...api,
      saveContent: async (body) => {
        const t = performance.now()
        try { return await api.saveContent(body) } finally { spent.saves += performance.now() - t; spent.saveCalls += 1 }
      },
      saveContents: api.saveContents && (async (items) => {
        const t = performance.now()
        try { return await api.saveContents(items) } finally { spent.batches += performance.now() - t; spent.batchCalls += 1; spent.batchItems += items.length }
      }),
    }
    const engine = new m.ChapterSyncEngine(store, timedApi, { online: () => true, log: () => undefined })
    const text = chapterText(3000)
    for (let i = 0; i < count; i += 1) {
      const id = (await client.post('/writing/chapter/chapterAdd', { bookId, title: `第${i + 1}章` })).data.id
      const draft = await store.saveChapterLocal({
        userId: '1', bookId: String(bookId), chapterId: id, title: `第${i + 1}章`,
        textContent: text.join('\n'), contentJson: docOf(text), remoteVersion: 0, dirty: true,
      })
      await engine.enqueueChapter(draft)
    }
    let synced = 0
    const t0 = performance.now()
    Object.assign(spent, { sql: 0, sqlCalls: 0, saves: 0, saveCalls: 0, batches: 0, batchCalls: 0, batchItems: 0 })
    const result = await engine.flushPending({ onSynced: () => (synced += 1) })
    const seconds = (performance.now() - t0) / 1000
    const left = (await store.listSyncActions()).length
    console.log(`flushPending of ${count} queued chapters (~3,000 characters each) against a local mz-service:`)
    console.log(`  ${synced} synced in ${seconds.toFixed(2)} s = ${(synced / seconds).toFixed(1)} chapters/s; ${left} left queued; result ${result ? result.state : 'none'}`)
    console.log(`  of which the store's SQL calls (stand-in, on this thread): ${(spent.sql / 1000).toFixed(2)} s in ${spent.sqlCalls} calls`)
    if (spent.batchCalls) {
      console.log(`  the service's batch saves: ${spent.batchCalls} calls of ${(spent.batchItems / spent.batchCalls).toFixed(0)} chapters on average,` +
        ` ${(spent.batches / spent.batchCalls).toFixed(1)} ms each with up to ${m.FLUSH_BATCHES_IN_FLIGHT ?? 1} in flight`)
    }
    if (spent.saveCalls) {
      console.log(`  the service's single saves: ${spent.saveCalls}, ${(spent.saves / spent.saveCalls).toFixed(1)} ms each on average` +
        (spent.batchCalls ? '' : ` with up to ${m.FLUSH_CONCURRENCY} in flight`))
    }
  } finally {
    await service.stop()
  }
}

const m = await loadModules()
console.log(`(load average ${loadavg().map((x) => x.toFixed(1)).join(' ')} on ${cpus().length} cores)`)
if (which === 'all' || which === 'save') await benchSave(m)
if (which === 'all' || which === 'flush') await benchFlush(m)
