// @vitest-environment node
// Sync scenarios against a real mz-service on loopback, through a proxy that can drop
// the network or answer 500, with the chapter store on fake IndexedDB.
import { existsSync } from 'node:fs'
import { IDBFactory } from 'fake-indexeddb'
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { DatabaseChapterStore } from './databaseStore'
import { IndexedDbChapterStore } from './indexedDbStore'
import { syncActionIdOf } from './keys'
import { num } from './normalize'
import {
  ChapterSyncEngine,
  FLUSH_BATCH_CHARS,
  FLUSH_BATCH_SIZE,
  FLUSH_CONCURRENCY,
  flushBatches,
  isNetworkFailure,
  isVersionRefusal,
  refusalBody,
  retryDelay,
} from './syncEngine'
import { HttpClient, httpSyncApi } from './testing/httpApi'
import { FaultProxy, serviceBinary, startLocalService, type LocalService } from './testing/service'
import { SqlFacility } from './testing/sqlFacility'
import type { SaveContentBody, SyncApi } from './syncApi'
import type { ChapterDraft, ChapterStore, SyncAction } from './types'

const haveService = existsSync(serviceBinary())
if (!haveService) console.warn(`sync scenarios skipped: no mz-service at ${serviceBinary()} (set MZ_SERVICE_BIN)`)

const doc = (text: string) => ({ type: 'doc', content: [{ type: 'paragraph', content: [{ type: 'text', text }] }] })

describe.skipIf(!haveService)('chapter sync against the service', () => {
  let service: LocalService
  let proxy: FaultProxy
  let direct: HttpClient // "another device": talks to the service without the proxy
  let client: HttpClient
  let store: ChapterStore
  let engine: ChapterSyncEngine
  let online = true
  let bookId = 0
  let phone = 13800000000
  const author = '1'

  beforeAll(async () => {
    service = await startLocalService()
    proxy = await new FaultProxy(service.origin).start()
  }, 60_000)

  afterAll(async () => {
    await proxy?.stop()
    await service?.stop()
  }, 30_000)

  beforeEach(async () => {
    phone += 1
    direct = new HttpClient(service.origin)
    await direct.register(String(phone))
    client = new HttpClient(proxy.origin, 5000)
    client.token = direct.token
    bookId = (await direct.post<{ id: number }>('/writing/book/bookAdd', { title: `书${phone}` })).data.id
    proxy.mode = 'pass'
    proxy.failPaths.clear()
    online = true
    store = new IndexedDbChapterStore(() => new IDBFactory())
    engine = new ChapterSyncEngine(store, httpSyncApi(client), { online: () => online, log: () => undefined })
  }, 30_000)

  afterEach(() => {
    vi.useRealTimers()
  })

  async function newChapter(text = '', title = '第一章'): Promise<{ id: number; version: number }> {
    const id = (await direct.post<{ id: number }>('/writing/chapter/chapterAdd', { bookId, title })).data.id
    if (!text) return { id, version: 0 }
    const saved = await direct.post<{ contentVersion: number }>('/writing/chapter/chapterSaveContent', {
      id,
      title,
      textContent: text,
      contentJson: doc(text),
      expectedVersion: 0,
      runPostProcess: false,
    })
    return { id, version: saved.data.contentVersion }
  }

  async function serviceCopy(id: number) {
    return (await direct.get('/writing/chapter/chapterDetail', { id })).data as { title: string; textContent: string; contentVersion: number }
  }

  /** A draft as the editor stores it: based on the service text `base` at `version`. */
  async function localDraft(id: number, version: number, base: string, text: string, over: Partial<ChapterDraft> = {}) {
    return store.saveChapterLocal({
      userId: author,
      bookId: String(bookId),
      chapterId: id,
      title: '第一章',
      textContent: text,
      contentJson: doc(text),
      remoteVersion: version,
      baseTitle: '第一章',
      baseTextContent: base,
      baseContentJson: base ? doc(base) : null,
      dirty: true,
      ...over,
    })
  }

  it('queues while offline and sends on the next flush once the service is back', async () => {
    const { id } = await newChapter()
    const draft = await localDraft(id, 0, '', '雨夜，灯火未眠。')

    online = false
    expect(await engine.syncChapter(draft)).toEqual({ state: 'offline' })
    online = true
    proxy.mode = 'down' // the system says online but the service cannot be reached
    expect(await engine.syncChapter(draft)).toEqual({ state: 'offline' })

    const queued = await store.listSyncActions()
    expect(queued).toHaveLength(1)
    expect(queued[0]).toMatchObject({
      id: syncActionIdOf(author, bookId, id),
      status: 'pending',
      retryCount: 0,
      entityType: 'chapter',
      entityId: id,
      action: 'save_content',
      baseVersion: 0,
    })
    expect(queued[0]).not.toHaveProperty('nextRetryAt')
    expect(queued[0].payload.textContent).toBe('雨夜，灯火未眠。')
    expect((await serviceCopy(id)).textContent).toBe('')

    proxy.mode = 'pass'
    const synced: number[] = []
    expect(await engine.flushPending({ onSynced: (_a, v) => synced.push(v) })).toBeUndefined()
    expect(synced).toEqual([1])
    expect(await store.listSyncActions()).toEqual([])
    expect(await serviceCopy(id)).toMatchObject({ textContent: '雨夜，灯火未眠。', contentVersion: 1 })
    expect(await store.getChapterByIdentity(author, bookId, id)).toMatchObject({
      dirty: false,
      remoteVersion: 1,
      baseRemoteVersion: 1,
      baseTextContent: '雨夜，灯火未眠。',
    })
  })

  it('queues a 500 as failed with a 30 s retry time that an early flush leaves alone', async () => {
    vi.useFakeTimers({ toFake: ['Date'] })
    const start = Date.now()
    const { id } = await newChapter('原文')
    const draft = await localDraft(id, 1, '原文', '改过的文字')
    proxy.failPaths.add('/writing/chapter/chapterSaveContent')

    expect(await engine.syncChapter(draft)).toEqual({ state: 'error' })
    const [action] = await store.listSyncActions()
    expect(action).toMatchObject({ status: 'failed', retryCount: 1, baseVersion: 1 })
    expect(action.nextRetryAt).toBe(action.createdAt + 30_000)
    expect(action.createdAt).toBe(start)

    proxy.failPaths.clear()
    vi.setSystemTime(start + 29_000)
    const before = proxy.seen.length
    await engine.flushPending()
    expect(proxy.seen.length).toBe(before) // nothing was sent
    expect(await store.listSyncActions()).toHaveLength(1)
    expect((await serviceCopy(id)).textContent).toBe('原文')

    vi.setSystemTime(start + 30_000)
    await engine.flushPending()
    expect(await store.listSyncActions()).toEqual([])
    expect(await serviceCopy(id)).toMatchObject({ textContent: '改过的文字', contentVersion: 2 })
  })

  it('queues a network failure during the push as pending with count 1', async () => {
    const { id } = await newChapter('原文')
    const draft = await localDraft(id, 1, '原文', '新文')
    // ping goes through, the save is cut off
    const api = httpSyncApi(client)
    const dropping = new ChapterSyncEngine(store, {
      ...api,
      saveContent: async (body) => {
        proxy.mode = 'down'
        try {
          return await api.saveContent(body)
        } finally {
          proxy.mode = 'pass'
        }
      },
    }, { online: () => true, log: () => undefined })
    expect(await dropping.syncChapter(draft)).toEqual({ state: 'pending' })
    const [action] = await store.listSyncActions()
    expect(action).toMatchObject({ status: 'pending', retryCount: 1 })
    expect(action).not.toHaveProperty('nextRetryAt')
  })

  it('re-bases silently when another device only moved the version', async () => {
    const { id, version } = await newChapter('同一段文字')
    const draft = await localDraft(id, version, '同一段文字', '同一段文字，又添一句。')
    // another device saves the very same text: the version moves, the text does not
    await direct.post('/writing/chapter/chapterSaveContent', { id, title: '第一章', textContent: '同一段文字', expectedVersion: version, runPostProcess: false })

    const result = await engine.syncChapter(draft)
    expect(result).toEqual({ state: 'synced', remoteVersion: 3 })
    expect(await serviceCopy(id)).toMatchObject({ textContent: '同一段文字，又添一句。', contentVersion: 3 })
    expect(await store.getConflict(author, bookId, id)).toBeNull()
    expect(await store.listChapterVersions(author, bookId, id)).toEqual([])
    expect(await store.getChapterByIdentity(author, bookId, id)).toMatchObject({ dirty: false, conflict: false, remoteVersion: 3 })
  })

  it('stores the service copy as a snapshot and a conflict when both sides changed', async () => {
    const { id, version } = await newChapter('起初的文字')
    const draft = await localDraft(id, version, '起初的文字', '本地改写的文字')
    await direct.post('/writing/chapter/chapterSaveContent', { id, title: '第一章（改）', textContent: '另一台设备的文字', expectedVersion: version, runPostProcess: false })

    const result = await engine.syncChapter(draft)
    expect(result.state).toBe('conflict')
    expect(result.conflict).toMatchObject({
      storageKey: `${author}:${bookId}:${id}`,
      baseRemoteVersion: 1,
      local: { textContent: '本地改写的文字', conflict: true, dirty: true },
      remote: { title: '第一章（改）', textContent: '另一台设备的文字', remoteVersion: 2 },
    })
    const versions = await store.listChapterVersions(author, bookId, id)
    expect(versions).toHaveLength(1)
    expect(versions[0]).toMatchObject({ source: 'remote', remark: '云端快照', textContent: '另一台设备的文字', remoteVersion: 2 })
    expect(await store.getConflict(author, bookId, id)).toEqual(result.conflict)
    expect(await store.getChapterByIdentity(author, bookId, id)).toMatchObject({ conflict: true, dirty: true, textContent: '本地改写的文字' })
    // the service keeps its own text; nothing was overwritten
    expect(await serviceCopy(id)).toMatchObject({ textContent: '另一台设备的文字', contentVersion: 2 })
  })

  it('does not let a conflict in one chapter hold back the others, and answers it at the end', async () => {
    const a = await newChapter('甲')
    const b = await newChapter('乙')
    const c = await newChapter('丙')
    await engine.enqueueChapter(await localDraft(a.id, 1, '甲', '甲改'))
    await new Promise((r) => setTimeout(r, 5))
    await engine.enqueueChapter(await localDraft(b.id, 1, '乙', '乙改'))
    await new Promise((r) => setTimeout(r, 5))
    await engine.enqueueChapter(await localDraft(c.id, 1, '丙', '丙改'))
    await direct.post('/writing/chapter/chapterSaveContent', { id: b.id, title: '第一章', textContent: '乙在别处改了', expectedVersion: 1, runPostProcess: false })

    const result = await engine.flushPending()
    expect(result?.state).toBe('conflict')
    expect(result?.conflict?.chapterId).toBe(b.id)
    expect((await serviceCopy(a.id)).textContent).toBe('甲改')
    expect((await serviceCopy(c.id)).textContent).toBe('丙改')
    // only the conflicting action stays, as it was
    expect((await store.listSyncActions()).map((x) => x.entityId)).toEqual([b.id])
  })

  it('flushes to a service without batch saves with one ping, several chapters at a time, and each chapter\'s jobs in order', async () => {
    const chapters = []
    for (let i = 0; i < 10; i += 1) {
      const made = await newChapter(`第${i}章原文`)
      await engine.enqueueChapter(await localDraft(made.id, 1, `第${i}章原文`, `第${i}章改`))
      chapters.push(made.id)
    }
    let inFlight = 0
    let most = 0
    // Saves of one chapter never overlap: its jobs run one after another.
    const perChapter = new Map<number, number>()
    let chapterOverlap = false
    const api = httpSyncApi(client)
    const counting = new ChapterSyncEngine(store, {
      ...api,
      saveContents: undefined,
      saveContent: async (body) => {
        inFlight += 1
        most = Math.max(most, inFlight)
        const mine = (perChapter.get(body.id) ?? 0) + 1
        perChapter.set(body.id, mine)
        if (mine > 1) chapterOverlap = true
        try {
          return await api.saveContent(body)
        } finally {
          inFlight -= 1
          perChapter.set(body.id, perChapter.get(body.id)! - 1)
        }
      },
    }, { online: () => true, log: () => undefined })
    const seenBefore = proxy.seen.length
    // Newer text of the first chapter, saved and sent while the flush runs: it goes after the
    // flush's job of that chapter, and is what the service ends with.
    const flushing = counting.flushPending()
    const newer = await localDraft(chapters[0]!, 1, '第0章原文', '第0章又改')
    const later = counting.syncChapter(newer)
    expect(await flushing).toBeUndefined()
    expect((await later).state).toBe('synced')
    const requests = proxy.seen.slice(seenBefore)
    expect(requests.filter((r) => r.includes('/writing/sync/ping'))).toHaveLength(1)
    expect(most).toBeGreaterThan(1)
    expect(most).toBeLessThanOrEqual(FLUSH_CONCURRENCY)
    expect(chapterOverlap).toBe(false)
    expect((await serviceCopy(chapters[0]!)).textContent).toBe('第0章又改')
    for (let i = 1; i < chapters.length; i += 1) expect((await serviceCopy(chapters[i]!)).textContent).toBe(`第${i}章改`)
    expect(await store.listSyncActions()).toEqual([])
  })

  it('flushes in one batch call: each chapter answered on its own, nothing of one held back by another, each chapter\'s jobs in order', async () => {
    const ids: number[] = []
    for (let i = 0; i < 12; i += 1) {
      const made = await newChapter(`第${i}章原文`)
      await engine.enqueueChapter(await localDraft(made.id, 1, `第${i}章原文`, `第${i}章改`))
      ids.push(made.id)
    }
    const [first, moved, both, gone, typed] = [ids[0]!, ids[8]!, ids[9]!, ids[10]!, ids[11]!]
    // Elsewhere meanwhile: chapter 8 saved again with its same text (only the version moved),
    // chapter 9 changed, chapter 10 deleted.
    await direct.post('/writing/chapter/chapterSaveContent', { id: moved, title: '第一章', textContent: '第8章原文', expectedVersion: 1, runPostProcess: false })
    await direct.post('/writing/chapter/chapterSaveContent', { id: both, title: '第一章', textContent: '第9章别处改', expectedVersion: 1, runPostProcess: false })
    await direct.post('/writing/chapter/chapterDelete', { ids: [gone] })

    const events: string[] = []
    const api = httpSyncApi(client)
    let later: Promise<unknown> | null = null
    const batching = new ChapterSyncEngine(store, {
      ...api,
      saveContent: async (body) => {
        events.push(`single ${body.id}`)
        return api.saveContent(body)
      },
      saveContents: async (items) => {
        events.push(`batch of ${items.length}`)
        // While the batch is on its way: chapter 11 gets newer text, and chapter 0 newer text
        // that is sent at once (it must wait for the batch's job of chapter 0).
        await localDraft(typed, 1, '第11章原文', '第11章改了又改', { updatedAt: Date.now() + 1 })
        const newer = await localDraft(first, 1, '第0章原文', '第0章又改')
        later = batching.syncChapter(newer)
        await new Promise((r) => setTimeout(r, 50))
        const reply = await api.saveContents!(items)
        events.push('batch answered')
        return reply
      },
    }, { online: () => true, log: () => undefined })
    const seenBefore = proxy.seen.length
    const synced: number[] = []
    const result = await batching.flushPending({ onSynced: (action) => synced.push(num(action.entityId)) })
    expect(await later).toMatchObject({ state: 'synced' })

    expect(result?.state).toBe('conflict')
    expect(result?.conflict?.chapterId).toBe(both)
    const requests = proxy.seen.slice(seenBefore)
    expect(requests.filter((r) => r.includes('/writing/sync/ping'))).toHaveLength(1)
    expect(requests.filter((r) => r.includes('/chapterSaveContents'))).toHaveLength(1)
    // The batch carried all twelve; only the re-based chapter went again on its own, and chapter
    // 0's newer text after the batch had answered.
    expect(events.filter((e) => e.startsWith('batch of'))).toEqual(['batch of 12'])
    expect(events.filter((e) => e.startsWith('single')).sort()).toEqual([`single ${first}`, `single ${moved}`].sort())
    expect(events.indexOf(`single ${first}`)).toBeGreaterThan(events.indexOf('batch answered'))
    expect(synced.sort((a, b) => a - b)).toEqual([...ids.slice(0, 9), typed].sort((a, b) => a - b))

    expect(await serviceCopy(first)).toMatchObject({ textContent: '第0章又改', contentVersion: 3 })
    for (let i = 1; i < 8; i += 1) expect(await serviceCopy(ids[i]!)).toMatchObject({ textContent: `第${i}章改`, contentVersion: 2 })
    expect(await serviceCopy(moved)).toMatchObject({ textContent: '第8章改', contentVersion: 3 })
    expect(await serviceCopy(both)).toMatchObject({ textContent: '第9章别处改', contentVersion: 2 })
    expect(await serviceCopy(typed)).toMatchObject({ textContent: '第11章改', contentVersion: 2 })
    for (const id of ids.slice(0, 9)) expect(await store.getChapterByIdentity(author, bookId, id), String(id)).toMatchObject({ dirty: false, conflict: false })
    // Typed on while the batch was on its way: still dirty, based on what was sent, queued again.
    expect(await store.getChapterByIdentity(author, bookId, typed)).toMatchObject({
      textContent: '第11章改了又改',
      dirty: true,
      remoteVersion: 2,
      baseTextContent: '第11章改',
    })
    const left = new Map((await store.listSyncActions()).map((a) => [num(a.entityId), a]))
    expect([...left.keys()].sort((a, b) => a - b)).toEqual([both, gone, typed].sort((a, b) => a - b))
    expect(left.get(gone)).toMatchObject({ status: 'failed', retryCount: 1 })
    expect(left.get(typed)).toMatchObject({ status: 'pending', retryCount: 0 })
    expect(await store.getConflict(author, bookId, both)).not.toBeNull()
  })

  it.each([
    ['the service answers the batch call with 500', 'alone' as const],
    ['the answer is cut short after the service took the saves', 'alone' as const],
    ['the network drops with the service gone', 'offline' as const],
  ])('when %s, the chapters are sent one by one or left queued', async (what, outcome) => {
    const ids: number[] = []
    for (let i = 0; i < 3; i += 1) {
      const made = await newChapter(`原${i}`)
      await engine.enqueueChapter(await localDraft(made.id, 1, `原${i}`, `改${i}`))
      ids.push(made.id)
    }
    const api = httpSyncApi(client)
    let singles = 0
    const saveContents: SyncApi['saveContents'] = async (items) => {
      if (what.includes('500')) proxy.failPaths.add('/chapterSaveContents')
      if (what.includes('network')) proxy.mode = 'down'
      const reply = await api.saveContents!(items)
      return { ...reply, data: { results: reply?.data?.results?.slice(1) } }
    }
    const failing = new ChapterSyncEngine(store, {
      ...api,
      saveContent: (body: SaveContentBody) => ((singles += 1), api.saveContent(body)),
      saveContents,
    }, { online: () => true, log: () => undefined })
    const synced: SyncAction[] = []
    expect(await failing.flushPending({ onSynced: (action) => synced.push(action) })).toBeUndefined()
    proxy.mode = 'pass'
    proxy.failPaths.clear()
    if (outcome === 'alone') {
      expect(singles).toBe(3)
      expect(synced).toHaveLength(3)
      for (const [i, id] of ids.entries()) expect(await serviceCopy(id)).toMatchObject({ textContent: `改${i}`, contentVersion: 2 })
      expect(await store.listSyncActions()).toEqual([])
      for (const id of ids) expect(await store.getChapterByIdentity(author, bookId, id)).toMatchObject({ dirty: false, remoteVersion: 2 })
    } else {
      expect(singles).toBe(0)
      for (const [i, id] of ids.entries()) expect(await serviceCopy(id)).toMatchObject({ textContent: `原${i}`, contentVersion: 1 })
      const left = await store.listSyncActions()
      expect(left.map((a) => num(a.entityId)).sort((a, b) => a - b)).toEqual([...ids].sort((a, b) => a - b))
      for (const action of left) expect(action).toMatchObject({ status: 'pending', retryCount: 0 })
      for (const id of ids) expect(await store.getChapterByIdentity(author, bookId, id)).toMatchObject({ dirty: true })
    }
  })

  it('loses nothing when the database store fails to record a batch the service took: the chapters go again alone', async () => {
    const facility = await SqlFacility.create({ failQuery: /DELETE FROM sync_outbox WHERE id IN/ })
    const database = new DatabaseChapterStore(facility.invoke, new IndexedDbChapterStore(() => new IDBFactory()))
    store = database // localDraft saves there
    const logged: string[] = []
    const flushing = new ChapterSyncEngine(database, httpSyncApi(client), { online: () => true, log: (m) => logged.push(m) })
    const ids: number[] = []
    for (let i = 0; i < 3; i += 1) {
      const made = await newChapter(`原${i}`)
      await flushing.enqueueChapter(await localDraft(made.id, 1, `原${i}`, `改${i}`))
      ids.push(made.id)
    }
    const synced: SyncAction[] = []
    expect(await flushing.flushPending({ onSynced: (action) => synced.push(action) })).toBeUndefined()
    expect(logged.some((m) => m.includes('batch flush failed'))).toBe(true)
    expect(synced).toHaveLength(3)
    for (const [i, id] of ids.entries()) {
      // Taken once by the batch; the single save met its own text and counted it as sent.
      expect(await serviceCopy(id)).toMatchObject({ textContent: `改${i}`, contentVersion: 2 })
      expect(await database.getChapterByIdentity(author, bookId, id)).toMatchObject({ dirty: false, remoteVersion: 2, baseTextContent: `改${i}` })
    }
    expect(await database.listSyncActions()).toEqual([])
  })

  it('in local-only mode queues, and the forced send still pushes the open chapter only', async () => {
    const open = await newChapter('开篇')
    const other = await newChapter('别章')
    await engine.setSyncMode('local_only')
    const openDraft = await localDraft(open.id, 1, '开篇', '开篇改', { localOnly: true })
    const otherDraft = await localDraft(other.id, 1, '别章', '别章改', { localOnly: true })
    expect(await engine.syncChapter(openDraft)).toEqual({ state: 'local_only' })
    expect(await engine.syncChapter(otherDraft)).toEqual({ state: 'local_only' })
    expect(await store.listSyncActions()).toHaveLength(2)

    const saves: string[] = []
    const [first, second] = [
      engine.sendEverything({
        openChapter: { userId: author, bookId, chapterId: open.id },
        saveOpenChapter: async () => {
          saves.push('open')
          const r = await engine.syncChapter(openDraft, { force: true, runPostProcess: false })
          return { ok: r.state === 'synced', state: r.state }
        },
      }),
      engine.sendEverything({ saveOpenChapter: async () => (saves.push('again'), { ok: true }) }),
    ]
    expect(await first).toBeUndefined()
    await second
    expect(saves).toEqual(['open']) // never twice at once
    expect(await serviceCopy(open.id)).toMatchObject({ textContent: '开篇改', contentVersion: 2 })
    expect(await serviceCopy(other.id)).toMatchObject({ textContent: '别章', contentVersion: 1 })
    const left = await store.listSyncActions()
    expect(left.map((x) => [x.entityId, x.status])).toEqual([[other.id, 'pending']])
  })

  it('runs the jobs of one chapter one after another; the second finds the record clean', async () => {
    const { id } = await newChapter('一')
    const draft = await localDraft(id, 1, '一', '一二')
    const results = await Promise.all([engine.syncChapter(draft), engine.syncChapter(draft), engine.syncChapter(draft)])
    expect(results).toEqual([
      { state: 'synced', remoteVersion: 2 },
      { state: 'synced', remoteVersion: 2 },
      { state: 'synced', remoteVersion: 2 },
    ])
    expect((await serviceCopy(id)).contentVersion).toBe(2)
    expect(engine.isSyncing({ userId: author, bookId, chapterId: id })).toBe(false)
  })

  it('keeps text typed while a push was on its way dirty and queued', async () => {
    const { id } = await newChapter('一')
    const draft = await localDraft(id, 1, '一', '一二')
    const api = httpSyncApi(client)
    const typing = new ChapterSyncEngine(store, {
      ...api,
      saveContent: async (body) => {
        const reply = await api.saveContent(body)
        // the editor's local save lands while the reply is on its way back
        await store.saveChapterLocal({ ...draft, textContent: '一二三', contentJson: doc('一二三'), updatedAt: Date.now() + 1 })
        return reply
      },
    }, { online: () => true, log: () => undefined })
    expect(await typing.syncChapter(draft)).toEqual({ state: 'synced', remoteVersion: 2 })
    expect(await store.getChapterByIdentity(author, bookId, id)).toMatchObject({
      textContent: '一二三',
      dirty: true,
      remoteVersion: 2,
      baseTextContent: '一二',
    })
    expect(await typing.syncChapter({ ...draft, updatedAt: 0 })).toEqual({ state: 'synced', remoteVersion: 3 })
    expect(await serviceCopy(id)).toMatchObject({ textContent: '一二三', contentVersion: 3 })
  })

  it('takes a refusal whose service copy is the draft itself as sent (the reply of the save was lost)', async () => {
    const { id } = await newChapter('一')
    const draft = await localDraft(id, 1, '一', '一二')
    // The service took the save, but its answer never came back.
    await direct.post('/writing/chapter/chapterSaveContent', { id, title: '第一章', textContent: '一二', expectedVersion: 1, runPostProcess: false })
    expect(await engine.syncChapter(draft)).toEqual({ state: 'synced', remoteVersion: 2 })
    expect(await store.getConflict(author, bookId, id)).toBeNull()
    expect(await store.getChapterByIdentity(author, bookId, id)).toMatchObject({ dirty: false, remoteVersion: 2, baseTextContent: '一二' })
    expect(await store.listSyncActions()).toEqual([])
  })

  it('removes a conflict record left behind once the chapter is in step again', async () => {
    const { id } = await newChapter('原')
    // A choice whose save could not go out: the kept text waits, based on the service's version 1.
    await localDraft(id, 1, '原', '选定的文字')
    await store.markConflict({ userId: author, bookId, chapterId: id, local: { userId: author, bookId, chapterId: id, textContent: '旧的本地' }, remote: { textContent: '原', remoteVersion: 1 } })
    const record = await store.getChapterByIdentity(author, bookId, id)
    await store.saveChapterLocal({ ...record!, conflict: false })
    expect(await engine.syncChapter(record!)).toEqual({ state: 'synced', remoteVersion: 2 })
    expect(await store.getConflict(author, bookId, id)).toBeNull()
    // Opening a clean chapter clears one too.
    await store.markConflict({ userId: author, bookId, chapterId: id, local: { userId: author, bookId, chapterId: id }, remote: { remoteVersion: 1 } })
    await store.saveChapterLocal({ ...(await store.getChapterByIdentity(author, bookId, id))!, conflict: false, dirty: false })
    await engine.openChapter({ userId: author, bookId, chapterId: id })
    expect(await store.getConflict(author, bookId, id)).toBeNull()
  })

  describe('opening a chapter', () => {
    it('replaces a clean but older local copy with the service copy', async () => {
      const { id } = await newChapter('旧文')
      await localDraft(id, 1, '旧文', '旧文', { dirty: false })
      await direct.post('/writing/chapter/chapterSaveContent', { id, title: '第一章', textContent: '新文', expectedVersion: 1, runPostProcess: false })
      const opened = await engine.openChapter({ userId: author, bookId, chapterId: id })
      expect(opened).toMatchObject({ source: 'remote', textContent: '新文', currentVersion: 2, state: 'synced', conflict: null })
      expect(await store.getChapterByIdentity(author, bookId, id)).toMatchObject({ textContent: '新文', remoteVersion: 2, dirty: false })
    })

    it('shows a dirty draft based on the current version and sends it in the background', async () => {
      const { id } = await newChapter('底稿')
      await localDraft(id, 1, '底稿', '底稿续写')
      const opened = await engine.openChapter({ userId: author, bookId, chapterId: id })
      expect(opened).toMatchObject({ source: 'local', textContent: '底稿续写', state: 'local_saved', currentVersion: 1 })
      expect(await opened.backgroundSync).toEqual({ state: 'synced', remoteVersion: 2 })
      expect((await serviceCopy(id)).textContent).toBe('底稿续写')
    })

    it('re-bases a draft whose text the service already holds, without sending', async () => {
      const { id } = await newChapter('甲')
      await localDraft(id, 1, '甲', '甲乙')
      await direct.post('/writing/chapter/chapterSaveContent', { id, title: '第一章', textContent: '甲乙\r\n\r\n', expectedVersion: 1, runPostProcess: false })
      const opened = await engine.openChapter({ userId: author, bookId, chapterId: id })
      expect(opened).toMatchObject({ source: 'local', state: 'synced', currentVersion: 2, backgroundSync: null })
      expect(await store.getChapterByIdentity(author, bookId, id)).toMatchObject({ dirty: false, remoteVersion: 2, baseRemoteVersion: 2 })
    })

    it('marks a dirty draft in step when the service holds its very text at its own version', async () => {
      const { id } = await newChapter('同一句')
      // A kept text equal to the service's, saved while the service could not be reached.
      await localDraft(id, 1, '同一句', '同一句')
      await engine.enqueueChapter((await store.getChapterByIdentity(author, bookId, id))!)
      const opened = await engine.openChapter({ userId: author, bookId, chapterId: id })
      expect(opened).toMatchObject({ state: 'synced', backgroundSync: null })
      expect(await store.getChapterByIdentity(author, bookId, id)).toMatchObject({ dirty: false, remoteVersion: 1 })
      expect(await store.listSyncActions()).toEqual([])
    })

    it('raises a conflict when both sides moved apart', async () => {
      const { id } = await newChapter('原')
      await localDraft(id, 1, '原', '本地')
      await direct.post('/writing/chapter/chapterSaveContent', { id, title: '第一章', textContent: '云端', expectedVersion: 1, runPostProcess: false })
      const opened = await engine.openChapter({ userId: author, bookId, chapterId: id })
      expect(opened.state).toBe('conflict')
      expect(opened.conflict).toMatchObject({ local: { textContent: '本地' }, remote: { textContent: '云端', remoteVersion: 2 } })
      expect((await store.listChapterVersions(author, bookId, id))[0]).toMatchObject({ remark: '云端快照', textContent: '云端' })
      // reopening shows the stored conflict again and sends nothing
      const again = await engine.openChapter({ userId: author, bookId, chapterId: id })
      expect(again).toMatchObject({ state: 'conflict', backgroundSync: null })
      expect(again.conflict).toEqual(await store.getConflict(author, bookId, id))
    })

    it('needs the service in auto mode but opens from the machine in local-only mode', async () => {
      const { id } = await newChapter('在线文字')
      await localDraft(id, 1, '在线文字', '离线写的')
      proxy.mode = 'down'
      await expect(engine.openChapter({ userId: author, bookId, chapterId: id })).rejects.toMatchObject({ code: 'ERR_NETWORK' })
      await engine.setSyncMode('local_only')
      const before = proxy.seen.length
      const opened = await engine.openChapter({ userId: author, bookId, chapterId: id })
      expect(opened).toMatchObject({ source: 'local', state: 'local_only', textContent: '离线写的', currentVersion: 1 })
      expect(proxy.seen.length).toBe(before)
    })
  })
})

describe('cutting the outbox into batches', () => {
  const action = (chapterId: number, chars: number): SyncAction =>
    ({ id: `1:1:${chapterId}:save_content`, entityId: chapterId, payload: { chapterId, title: '', textContent: 'x'.repeat(chars) } }) as unknown as SyncAction
  const sizes = (due: SyncAction[]) => flushBatches(due).map((batch) => batch.map((a) => a.entityId))

  it.each([
    ['nothing due', [], []],
    ['a few small chapters: one batch', [10, 10, 10], [[1, 2, 3]]],
    ['a chapter that would pass the characters starts the next batch', [FLUSH_BATCH_CHARS - 5, 10, 3], [[1], [2, 3]]],
    ['a chapter over the characters alone goes alone', [5, FLUSH_BATCH_CHARS * 2, 5], [[1], [2], [3]]],
  ])('%s', (_what, chars, expected) => {
    expect(sizes(chars.map((c, i) => action(i + 1, c)))).toEqual(expected)
  })

  it('keeps the outbox order and at most FLUSH_BATCH_SIZE chapters a batch', () => {
    const due = Array.from({ length: FLUSH_BATCH_SIZE * 2 + 1 }, (_, i) => action(i + 1, 1))
    const batches = flushBatches(due)
    expect(batches.map((b) => b.length)).toEqual([FLUSH_BATCH_SIZE, FLUSH_BATCH_SIZE, 1])
    expect(batches.flat()).toEqual(due)
  })
})

describe('recognising service failures', () => {
  it.each([
    [{ statusCode: 409 }, true],
    [{ code: 409 }, true],
    [{ code: '409' }, true],
    [{ response: { status: 409 } }, true],
    [{ code: 500, msg: '版本冲突：请刷新' }, true],
    [{ message: '章节已被其他设备更新' }, true],
    [{ msg: '当前版本过旧' }, true],
    [{ statusCode: 500, msg: '服务异常' }, false],
    ['版本冲突', false],
  ])('version refusal %j → %s', (error, expected) => {
    expect(isVersionRefusal(error)).toBe(expected)
  })

  it.each([
    [{ message: 'Network Error' }, true],
    [{ msg: 'timeout of 30000ms exceeded' }, true],
    [{ code: 'ECONNABORTED' }, true],
    [{ code: 'ERR_NETWORK', message: '网络错误，请检查网络后重试' }, true],
    [{ statusCode: 500, message: '服务异常' }, false],
  ])('network failure %j → %s', (error, expected) => {
    expect(isNetworkFailure(error)).toBe(expected)
  })

  it('finds the service copy wherever the refusal carries it', () => {
    const remote = { title: 't', textContent: 'x' }
    expect(refusalBody({ data: { remote, currentVersion: 3 } })?.currentVersion).toBe(3)
    expect(refusalBody({ data: { data: { remote, currentVersion: 4 } } })?.currentVersion).toBe(4)
    expect(refusalBody({ response: { data: { data: { remote, currentVersion: 5 } } } })?.currentVersion).toBe(5)
    expect(refusalBody({ response: { data: { remote, currentVersion: 6 } } })?.currentVersion).toBe(6)
    expect(refusalBody({ data: { remote: 'not an object' } })).toBeNull()
  })

  it('chooses retry delays by count, the last step beyond the table', () => {
    expect([0, 1, 2, 3, 9].map(retryDelay)).toEqual([5000, 30000, 120000, 120000, 120000])
  })
})
