import { IDBFactory } from 'fake-indexeddb'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { DatabaseChapterStore } from './databaseStore'
import { IndexedDbChapterStore, NO_INDEXEDDB_MESSAGE } from './indexedDbStore'
import { deepFreeze, rememberJsonText } from './jsonText'
import { authorKeyOf } from './keys'
import { SqlFacility } from './testing/sqlFacility'
import type { ChapterStore } from './types'

interface Backend {
  store: ChapterStore
  facility?: SqlFacility
}

const backends: Array<[name: 'database' | 'fallback', make: () => Promise<Backend>]> = [
  [
    'database',
    async () => {
      const facility = await SqlFacility.create()
      return { store: new DatabaseChapterStore(facility.invoke, new IndexedDbChapterStore(() => new IDBFactory())), facility }
    },
  ],
  ['fallback', async () => ({ store: new IndexedDbChapterStore(() => new IDBFactory()) })],
]

const doc = (text: string) => ({ type: 'doc', content: [{ type: 'paragraph', content: [{ type: 'text', text }] }] })

function draft(over: Record<string, unknown> = {}) {
  return { userId: 12, bookId: 7, chapterId: 301, title: '第一章', textContent: '夜色如墨', contentJson: doc('夜色如墨'), ...over }
}

describe.each(backends)('chapter store on the %s back end', (name, make) => {
  let store: ChapterStore

  beforeEach(async () => {
    store = (await make()).store
  })

  afterEach(() => {
    vi.useRealTimers()
  })

  it('counts localVersion on from the stored record', async () => {
    expect((await store.saveChapterLocal(draft({ localVersion: 0 }))).localVersion).toBe(1)
    expect((await store.saveChapterLocal(draft({ localVersion: 0 }))).localVersion).toBe(2)
    await store.saveChapterLocal(draft({ chapterId: 302, localVersion: 4 }))
    // stored 5 now; a caller that hands in 0 or a stale number still counts on from 5
    expect((await store.saveChapterLocal(draft({ chapterId: 302, localVersion: 0 }))).localVersion).toBe(6)
    expect((await store.saveChapterLocal(draft({ chapterId: 302, localVersion: 2 }))).localVersion).toBe(7)
    expect((await store.saveChapterLocal(draft({ chapterId: 303, localVersion: 7 }))).localVersion).toBe(8)
  })

  it('normalises every saved record and stores it whole', async () => {
    const circular: Record<string, unknown> = { type: 'doc' }
    circular.self = circular
    await store.saveChapterLocal(draft({ lastBackedUpAt: 1000, dirty: 1 }))
    const saved = await store.saveChapterLocal({
      userId: 12,
      bookId: '7',
      chapterId: '301',
      remoteVersion: 9,
      baseRemoteVersion: 0,
      contentJson: circular,
      baseContentJson: doc('旧'),
      dirty: 'yes' as unknown as boolean,
      lastSyncedAt: 0,
      updatedAt: 0,
      wordCount: 4,
    })
    const stored = await store.getChapterByIdentity('12', 7, 301)
    expect(stored).toEqual(saved)
    expect(saved).toMatchObject({
      storageKey: '12:7:301',
      userId: '12',
      bookId: '7',
      chapterId: 301,
      title: '',
      textContent: '',
      contentJson: null,
      remoteVersion: 9,
      baseRemoteVersion: 9,
      baseTitle: '',
      baseContentJson: doc('旧'),
      dirty: true,
      conflict: false,
      localOnly: false,
      wordCount: 4,
      localVersion: 2,
    })
    expect(saved.updatedAt).toBeGreaterThan(0)
    // left-out fields are not carried over from the stored record
    expect(saved).not.toHaveProperty('lastBackedUpAt')
    expect(saved).not.toHaveProperty('lastSyncedAt')
  })

  it('finds chapters by id and by identity, and keeps authors apart', async () => {
    await store.saveChapterLocal(draft({ userId: 'guest', title: '游客稿' }))
    await store.saveChapterLocal(draft({ title: '作者稿' }))
    expect((await store.getChapterByIdentity('guest', '7', 301))?.title).toBe('游客稿')
    expect((await store.getChapterByIdentity(12, 7, '301'))?.title).toBe('作者稿')
    expect((await store.getChapter('301'))?.chapterId).toBe(301)
    expect(await store.getChapter(999)).toBeNull()
    expect(await store.getChapterByIdentity(12, 8, 301)).toBeNull()
  })

  it('rejects a record without a usable chapter id and keeps what was stored', async () => {
    await store.saveChapterLocal(draft())
    await expect(store.saveChapterLocal(draft({ chapterId: 'abc', title: '坏' }))).rejects.toThrow('章节编号无效')
    await expect(store.saveChapterLocal(draft({ chapterId: undefined }))).rejects.toThrow('章节编号无效')
    expect((await store.getChapterByIdentity(12, 7, 301))?.title).toBe('第一章')
  })

  it('keeps versions: same source and millisecond replace, others add up', async () => {
    const base = { userId: 12, bookId: 7, chapterId: 301, remoteVersion: 3, remark: '冲突处理：放弃本地版本前快照' }
    const first = await store.saveChapterVersion({ ...base, source: 'local', title: 'A', textContent: 'a', contentJson: doc('a'), createdAt: 5000 })
    expect(first.id).toBe('12:7:301:local:5000')
    await store.saveChapterVersion({ ...base, source: 'local', title: 'B', textContent: 'b', contentJson: null, createdAt: 5000 })
    await store.saveChapterVersion({ ...base, source: 'remote', title: 'C', textContent: 'c', contentJson: null, createdAt: 5000 })
    const snapshot = await store.saveRemoteSnapshot({ userId: 12, bookId: 7, chapterId: 301, title: '云', textContent: '云端', contentJson: doc('云端'), remoteVersion: 6, savedAt: 7000 })
    expect(snapshot).toMatchObject({ id: '12:7:301:remote:7000', source: 'remote', remark: '云端快照', remoteVersion: 6, createdAt: 7000 })
    await store.saveChapterVersion({ ...base, chapterId: 302, source: 'local', title: 'X', textContent: '', contentJson: null, createdAt: 5000 })
    const versions = await store.listChapterVersions(12, 7, 301)
    // newest first; the two versions of the same millisecond in either order
    expect(versions[0]).toMatchObject({ source: 'remote', title: '云', createdAt: 7000 })
    expect(versions.slice(1).map((v) => `${v.source}:${v.title}`).sort()).toEqual(['local:B', 'remote:C'])
    expect(versions).toHaveLength(3)
    expect(versions.find((v) => v.source === 'local')?.title).toBe('B')
  })

  it('marks a record synced with its own text as the new base', async () => {
    await store.saveChapterLocal(draft({ remoteVersion: 2, baseTitle: '旧', baseTextContent: '旧文', dirty: true, conflict: true, localOnly: true }))
    const synced = await store.markSynced(12, 7, 301, 3)
    expect(synced).toMatchObject({
      remoteVersion: 3,
      baseRemoteVersion: 3,
      baseTitle: '第一章',
      baseTextContent: '夜色如墨',
      baseContentJson: doc('夜色如墨'),
      dirty: false,
      conflict: false,
      localOnly: false,
    })
    expect(synced?.lastSyncedAt).toBeGreaterThan(0)
    // the database store writes through saveChapterLocal and so counts one local version more
    expect(synced?.localVersion).toBe(name === 'database' ? 2 : 1)
    expect(await store.getChapterByIdentity(12, 7, 301)).toEqual(synced)
    expect(await store.markSynced(12, 7, 999, 3)).toBeNull()
    expect(await store.getChapterByIdentity(12, 7, 999)).toBeNull()
  })

  it('stores, flags and clears a conflict', async () => {
    await store.saveChapterLocal(draft({ dirty: false, remoteVersion: 2 }))
    const conflict = await store.markConflict({
      userId: 12,
      bookId: 7,
      chapterId: 301,
      local: draft({ textContent: '本地改' }),
      remote: { title: '云端章', textContent: '云端改', contentJson: doc('云端改'), remoteVersion: '4' as unknown as number },
      baseRemoteVersion: 2,
    })
    expect(conflict.local).toMatchObject({ textContent: '本地改', conflict: true, dirty: true, storageKey: '12:7:301' })
    expect(conflict.remote).toMatchObject({ chapterId: 301, userId: '12', remoteVersion: 4, wordCount: 0, updateTime: '' })
    expect(conflict.remote.savedAt).toBeGreaterThan(0)
    expect(await store.getConflict(12, 7, 301)).toEqual(conflict)
    expect(await store.getChapterByIdentity(12, 7, 301)).toMatchObject({ conflict: true, dirty: true, textContent: '夜色如墨' })

    await store.clearConflict(12, 7, 301)
    expect(await store.getConflict(12, 7, 301)).toBeNull()
    expect(await store.getChapterByIdentity(12, 7, 301)).toMatchObject({ conflict: false, dirty: true })
  })

  it('handles a conflict for a chapter that has no record yet', async () => {
    await store.markConflict({ userId: 12, bookId: 7, chapterId: 305, local: draft({ chapterId: 305 }), remote: { remoteVersion: 1 } })
    expect(await store.getConflict(12, 7, 305)).not.toBeNull()
    const record = await store.getChapterByIdentity(12, 7, 305)
    if (name === 'database') expect(record).toMatchObject({ conflict: true, dirty: true, title: '第一章' })
    else expect(record).toBeNull()
  })

  it('reads and writes a record in one step with updateChapter; null writes nothing', async () => {
    await store.saveChapterLocal(draft({ localVersion: 0 }))
    const seen: unknown[] = []
    const updated = await store.updateChapter(12, '7', '301', (stored) => {
      seen.push(stored?.textContent)
      return stored && { ...stored, textContent: `${stored.textContent}，风起`, chapterId: 999 }
    })
    // The change cannot move the record to another chapter; the count goes on.
    expect(updated).toMatchObject({ storageKey: '12:7:301', chapterId: 301, textContent: '夜色如墨，风起', localVersion: 2 })
    expect(await store.getChapterByIdentity(12, 7, 301)).toEqual(updated)
    expect(await store.updateChapter(12, 7, 301, () => null)).toEqual(updated)
    expect(await store.updateChapter(12, 7, 302, (stored) => (seen.push(stored), null))).toBeNull()
    expect(seen).toEqual(['夜色如墨', null])
  })

  it('lets no write of a chapter land between the read and the write of another', async () => {
    await store.saveChapterLocal(draft({ dirty: true }))
    // The push's bookkeeping and a local save of newer text, started together: the newer text stays.
    const [, saved] = await Promise.all([store.markSynced(12, 7, 301, 5), store.saveChapterLocal(draft({ textContent: '夜色如墨，雨停了', dirty: true }))])
    expect(await store.getChapterByIdentity(12, 7, 301)).toMatchObject({ textContent: '夜色如墨，雨停了', dirty: true, localVersion: saved.localVersion })
    await Promise.all([
      store.markConflict({ userId: 12, bookId: 7, chapterId: 301, local: draft(), remote: { remoteVersion: 6 } }),
      store.saveChapterLocal(draft({ textContent: '又写一句', dirty: true }), { keepConflict: true }),
    ])
    expect(await store.getChapterByIdentity(12, 7, 301)).toMatchObject({ textContent: '又写一句', conflict: true, dirty: true })
  })

  it('reads several records at once and settles several in one step, clearing what a clean record no longer needs', async () => {
    const key = (chapterId: number) => ({ userId: 12, bookId: 7, chapterId })
    const queue = (chapterId: number) =>
      store.enqueueSync({ id: `12:7:${chapterId}:save_content`, payload: draft({ chapterId }), createdAt: chapterId })
    // 1 goes clean; 2 stays dirty (typed on); 3 is missing; 4 is left as it is (null) while in conflict.
    for (const chapterId of [1, 2, 4]) {
      await store.saveChapterLocal(draft({ chapterId, textContent: `第${chapterId}稿`, dirty: true }))
      await queue(chapterId)
    }
    await queue(3)
    await store.markConflict({ userId: 12, bookId: 7, chapterId: 1, local: draft({ chapterId: 1 }), remote: { remoteVersion: 2 } })
    await store.markConflict({ userId: 12, bookId: 7, chapterId: 4, local: draft({ chapterId: 4 }), remote: { remoteVersion: 2 } })

    expect((await store.getChapters([key(2), key(3), key(1)])).map((r) => r?.textContent ?? null)).toEqual(['第2稿', null, '第1稿'])
    expect(await store.getChapters([])).toEqual([])

    const seen: unknown[] = []
    const settled = await store.settleChapters([
      { ...key(1), change: (stored) => (seen.push(stored?.textContent), stored && { ...stored, dirty: false, conflict: false, remoteVersion: 3 }) },
      { ...key(2), change: (stored) => (seen.push(stored?.textContent), stored && { ...stored, remoteVersion: 3 }) },
      { ...key(3), change: (stored) => (seen.push(stored), null) },
      { userId: '12', bookId: '7', chapterId: '4', change: () => null },
    ])
    expect(seen).toEqual(['第1稿', '第2稿', null])
    expect(settled.map((r) => r && { chapterId: r.chapterId, dirty: r.dirty, remoteVersion: r.remoteVersion })).toEqual([
      { chapterId: 1, dirty: false, remoteVersion: 3 },
      { chapterId: 2, dirty: true, remoteVersion: 3 },
      null,
      { chapterId: 4, dirty: true, remoteVersion: 0 },
    ])
    for (const record of settled) if (record) expect(await store.getChapterByIdentity(12, 7, record.chapterId)).toEqual(record)
    // The clean chapter's action and leftover conflict are gone, the missing one's action too; the
    // dirty and the conflicted ones keep theirs.
    expect((await store.listSyncActions()).map((a) => a.entityId ?? a.id)).toEqual(['12:7:2:save_content', '12:7:4:save_content'])
    expect(await store.getConflict(12, 7, 1)).toBeNull()
    expect(await store.getConflict(12, 7, 4)).not.toBeNull()

    // A chapter named twice is refused before anything is written.
    await expect(store.settleChapters([{ ...key(2), change: (s) => s && { ...s, dirty: false } }, { ...key(2), change: () => null }])).rejects.toThrow('不止一次')
    expect(await store.getChapterByIdentity(12, 7, 2)).toMatchObject({ dirty: true })
  })

  it('lets no write of a chapter land inside a settling step', async () => {
    await store.saveChapterLocal(draft({ dirty: true }))
    const [, saved] = await Promise.all([
      store.settleChapters([{ userId: 12, bookId: 7, chapterId: 301, change: (stored) => stored && { ...stored, dirty: false } }]),
      store.saveChapterLocal(draft({ textContent: '夜色如墨，雨停了', dirty: true })),
    ])
    expect(await store.getChapterByIdentity(12, 7, 301)).toMatchObject({ textContent: '夜色如墨，雨停了', dirty: true, localVersion: saved.localVersion })
  })

  it('keeps the conflict mark of a record when a local save asks to', async () => {
    await store.saveChapterLocal(draft({ dirty: true }))
    await store.markConflict({ userId: 12, bookId: 7, chapterId: 301, local: draft(), remote: { remoteVersion: 3 } })
    const kept = await store.saveChapterLocal(draft({ textContent: '冲突后又写', dirty: false, conflict: false }), { keepConflict: true })
    expect(kept).toMatchObject({ textContent: '冲突后又写', conflict: true, dirty: true })
    // Without the option the caller's record is written as it is (a resolution clears the mark).
    expect(await store.saveChapterLocal(draft({ conflict: false }))).toMatchObject({ conflict: false })
    // A record not in conflict is not marked.
    expect(await store.saveChapterLocal(draft({ chapterId: 302 }), { keepConflict: true })).toMatchObject({ conflict: false })
  })

  it('keeps one outbox action per chapter and lists only due ones, oldest first', async () => {
    vi.useFakeTimers({ toFake: ['Date'] })
    vi.setSystemTime(1_700_000_000_000)
    const now = Date.now()
    const action = (chapterId: number, over: Record<string, unknown> = {}) => ({
      id: `12:7:${chapterId}:save_content`,
      userId: '12',
      bookId: '7',
      entityType: 'chapter',
      entityId: chapterId,
      action: 'save_content',
      payload: draft({ chapterId }),
      baseVersion: 0,
      ...over,
    })
    await store.enqueueSync(action(1, { status: 'pending', createdAt: now - 3000 }))
    await store.enqueueSync(action(2, { status: 'failed', retryCount: 1, createdAt: now - 5000, nextRetryAt: now + 60_000 }))
    await store.enqueueSync(action(3, { status: 'failed', retryCount: 1, createdAt: now - 4000, nextRetryAt: now - 1 }))
    await store.enqueueSync(action(4, { status: 'pending', createdAt: now - 9000 }))
    // replacing the action of chapter 4 moves it behind the others
    const replaced = await store.enqueueSync(action(4, { createdAt: now - 1000, payload: draft({ chapterId: 4, title: '新' }) }))
    expect(replaced).toMatchObject({ status: 'pending', retryCount: 0, updatedAt: now })

    expect((await store.listPendingSync()).map((a) => a.entityId)).toEqual([3, 1, 4])
    expect((await store.listPendingSync())[2].payload.title).toBe('新')

    vi.setSystemTime(now + 60_000)
    expect((await store.listPendingSync()).map((a) => a.entityId)).toEqual([2, 3, 1, 4])

    await store.removeSyncAction('12:7:3:save_content')
    await store.removeSyncAction('no-such-action')
    expect((await store.listSyncActions()).map((a) => a.entityId)).toEqual([2, 1, 4])
  })

  it.each([
    ['retention above the range', { backupRetention: 500 }, { backupRetention: 100 }],
    ['retention of zero', { backupRetention: 0 }, { backupRetention: 20 }],
    ['negative retention', { backupRetention: -3 }, { backupRetention: 1 }],
    ['fractional retention', { backupRetention: 7.8 }, { backupRetention: 7 }],
    ['unknown typing sound', { typingSound: 'bell' }, { typingSound: 'typewriter' }],
    ['unknown effect and timer', { typingEffect: 'snow', selfDestructMode: '2h' }, { typingEffect: 'ripple', selfDestructMode: 'off' }],
    ['valid choices', { typingSound: 'drop', typingEffect: 'fire', selfDestructMode: '1m', backupDir: '/tmp/b' }, { typingSound: 'drop', typingEffect: 'fire', selfDestructMode: '1m', backupDir: '/tmp/b' }],
    ['odd sync mode', { syncMode: 'manual' }, { syncMode: 'auto' }],
    ['non-boolean switch', { backupEnabled: 'no' }, { backupEnabled: true }],
  ])('normalises settings: %s', async (_label, given, expected) => {
    const written = await store.setLocalWritingSettings(given as never)
    expect(written).toMatchObject(expected)
    expect(await store.getLocalWritingSettings()).toEqual(written)
  })

  it('reads defaults, and lets the stored sync mode win over the settings object', async () => {
    expect(await store.getLocalWritingSettings()).toEqual({
      backupEnabled: true,
      backupDir: '',
      backupRetention: 20,
      typingSound: 'typewriter',
      typingEffect: 'ripple',
      selfDestructMode: 'off',
      syncMode: 'auto',
    })
    expect(await store.getSyncMode()).toBe('auto')
    const settings = await store.setSyncMode('local_only')
    expect(settings.syncMode).toBe('local_only')
    expect(await store.getSyncMode()).toBe('local_only')
    await store.setLocalWritingSettings({ lastBackupAt: 42, backupRetention: 30 })
    expect(await store.getLocalWritingSettings()).toMatchObject({ syncMode: 'local_only', lastBackupAt: 42, backupRetention: 30 })
    await store.setSyncMode('whatever')
    expect(await store.getSyncMode()).toBe('auto')
    expect((await store.getLocalWritingSettings()).backupRetention).toBe(30)
  })

  it('lists chapters that need a backup and marks them backed up', async () => {
    vi.useFakeTimers({ toFake: ['Date'] })
    vi.setSystemTime(10_000)
    await store.saveChapterLocal(draft({ chapterId: 1, updatedAt: 3000 }))
    await store.saveChapterLocal(draft({ chapterId: 2, updatedAt: 1000, dirty: true }))
    await store.saveChapterLocal(draft({ chapterId: 3, updatedAt: 2000, lastBackedUpAt: 2500 }))
    await store.saveChapterLocal(draft({ chapterId: 4, updatedAt: 2000, lastBackedUpAt: 1500 }))
    await store.saveChapterLocal(draft({ chapterId: 5, userId: 13, updatedAt: 500 }))
    await store.saveChapterLocal(draft({ chapterId: 6, bookId: 8, updatedAt: 600, dirty: true, lastBackedUpAt: 600 }))
    expect((await store.listLocalChaptersForBackup(12, 7)).map((r) => r.chapterId)).toEqual([2, 4, 1])
    expect((await store.listLocalChaptersForBackup('', '')).map((r) => r.chapterId)).toEqual([5, 2, 4, 1])
    const marked = await store.markChapterBackedUp(12, 7, 1, 3500)
    expect(marked).toMatchObject({ lastBackedUpAt: 3500, updatedAt: 3000, localVersion: 1 })
    expect((await store.listLocalChaptersForBackup(12, 7)).map((r) => r.chapterId)).toEqual([2, 4])
    expect(await store.markChapterBackedUp(12, 7, 99)).toBeNull()
  })
})

describe('database store specifics', () => {
  async function open(options = {}) {
    const facility = await SqlFacility.create(options)
    const fallbackFactory = new IDBFactory()
    const warn = vi.fn()
    const store = new DatabaseChapterStore(facility.invoke, new IndexedDbChapterStore(() => fallbackFactory), undefined, warn)
    return { facility, store, warn, fallbackFactory }
  }

  it('creates the five tables with their columns, and writes flags as 1 and 0', async () => {
    const { facility, store } = await open()
    await store.saveChapterLocal(draft({ dirty: true }))
    await store.enqueueSync({ id: 'a', status: 'pending', createdAt: 5 })
    const tables = facility.database.exec("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid")[0].values.flat()
    expect(tables).toEqual(['chapter_contents', 'chapter_conflicts', 'sync_outbox', 'sync_settings', 'chapter_versions'])
    const columns = (table: string) => facility.database.exec(`PRAGMA table_info(${table})`)[0].values.map((c) => `${c[1]} ${c[2]}${c[3] ? ' NOT NULL' : ''}${c[5] ? ' PK' : ''}`)
    expect(columns('chapter_contents')).toEqual([
      'storageKey TEXT PK', 'userId TEXT NOT NULL', 'bookId TEXT NOT NULL', 'chapterId INTEGER NOT NULL',
      'payload TEXT NOT NULL', 'dirty INTEGER NOT NULL', 'conflict INTEGER NOT NULL', 'updatedAt INTEGER NOT NULL',
      'localVersion INTEGER',
    ])
    expect(columns('sync_outbox')).toEqual([
      'id TEXT PK', 'payload TEXT NOT NULL', 'status TEXT NOT NULL', 'createdAt INTEGER NOT NULL', 'updatedAt INTEGER NOT NULL', 'nextRetryAt INTEGER',
    ])
    expect(columns('sync_settings')).toEqual(['key TEXT PK', 'value TEXT NOT NULL'])
    expect(columns('chapter_versions')).toEqual(['id TEXT PK', 'payload TEXT NOT NULL', 'chapterId INTEGER NOT NULL', 'createdAt INTEGER NOT NULL'])
    const row = facility.database.exec('SELECT dirty, conflict, chapterId, typeof(updatedAt) FROM chapter_contents')[0].values[0]
    expect(row).toEqual([1, 0, 301, 'integer'])
    expect(facility.database.exec('SELECT nextRetryAt FROM sync_outbox')[0].values[0][0]).toBeNull()
    // every statement the store sent uses numbered parameters only
    for (const call of facility.calls.filter((c) => c.cmd !== 'plugin:sql|load')) {
      expect(String(call.args.query)).not.toMatch(/\?|:[a-z]|@[a-z]/)
    }
  })

  it('stores the sync mode as plain text and the settings as JSON', async () => {
    const { facility, store } = await open()
    await store.setLocalWritingSettings({ syncMode: 'local_only', backupRetention: 5 })
    const rows = Object.fromEntries(facility.database.exec('SELECT key, value FROM sync_settings')[0].values)
    expect(rows.syncMode).toBe('local_only')
    expect(JSON.parse(String(rows.localWritingSettings))).toMatchObject({ syncMode: 'local_only', backupRetention: 5 })
    // a settings object that says "auto" does not override the stored mode
    facility.database.run("UPDATE sync_settings SET value = json_set(value, '$.syncMode', 'auto') WHERE key = 'localWritingSettings'")
    expect((await store.getLocalWritingSettings()).syncMode).toBe('local_only')
  })

  it('reads a damaged payload as absent', async () => {
    const { facility, store } = await open()
    await store.saveChapterLocal(draft())
    await store.saveChapterLocal(draft({ chapterId: 302 }))
    facility.database.run("UPDATE chapter_contents SET payload = '{broken' WHERE chapterId = 301")
    expect(await store.getChapterByIdentity(12, 7, 301)).toBeNull()
    expect((await store.listLocalChaptersForBackup()).map((r) => r.chapterId)).toEqual([302])
    // saving again over the damaged row repairs it; the count goes on from the row's own column
    expect((await store.saveChapterLocal(draft())).localVersion).toBe(2)
    expect((await store.getChapterByIdentity(12, 7, 301))?.title).toBe('第一章')
  })

  it('saves in one call, counts on from a file written before the count had its own column, and stores remembered documents as text', async () => {
    const facility = await SqlFacility.create()
    // A file of an earlier version: no count column, the count inside the payload.
    facility.database.run(`CREATE TABLE chapter_contents (storageKey TEXT PRIMARY KEY, userId TEXT NOT NULL, bookId TEXT NOT NULL,
      chapterId INTEGER NOT NULL, payload TEXT NOT NULL, dirty INTEGER NOT NULL DEFAULT 0, conflict INTEGER NOT NULL DEFAULT 0,
      updatedAt INTEGER NOT NULL)`)
    const key = '12:7:301'
    const older = { storageKey: key, userId: '12', bookId: '7', chapterId: 301, title: '旧', textContent: '旧文', localVersion: 5, conflict: true, dirty: true }
    facility.database.run('INSERT INTO chapter_contents VALUES ($1, $2, $3, $4, $5, 1, 1, 1)', { $1: key, $2: '12', $3: '7', $4: 301, $5: JSON.stringify(older) } as never)
    const store = new DatabaseChapterStore(facility.invoke, new IndexedDbChapterStore(() => new IDBFactory()))
    expect(await store.usingDatabase()).toBe(true)

    const frozen = deepFreeze(doc('长夜'))
    rememberJsonText(frozen, () => JSON.stringify(doc('长夜')))
    const before = facility.calls.length
    const saved = await store.saveChapterLocal(draft({ textContent: '长夜', contentJson: frozen, baseContentJson: doc('旧文'), dirty: true }), { keepConflict: true })
    expect(facility.calls.slice(before).map((c) => c.cmd)).toEqual(['plugin:sql|select_pieces'])
    // the count goes on from the payload's, the kept conflict mark stays, and the returned record is what is stored
    expect(saved).toMatchObject({ localVersion: 6, conflict: true, dirty: true })
    const stored = await store.getChapterByIdentity(12, 7, 301)
    expect(stored).toEqual(saved)
    expect(stored?.contentJson).toEqual(doc('长夜'))
    expect(facility.database.exec('SELECT localVersion, conflict, dirty FROM chapter_contents')[0].values).toEqual([[6, 1, 1]])

    // without keeping the mark, the draft's own flags are written; the count goes on from the column
    expect(await store.saveChapterLocal(draft({ dirty: false }))).toMatchObject({ localVersion: 7, conflict: false, dirty: false })
    expect(await store.getChapterByIdentity(12, 7, 301)).toMatchObject({ localVersion: 7, conflict: false, dirty: false })
    // a second store on the same file finds the column in place
    const again = new DatabaseChapterStore(facility.invoke, new IndexedDbChapterStore(() => new IDBFactory()))
    expect(await again.usingDatabase()).toBe(true)
    expect((await again.saveChapterLocal(draft())).localVersion).toBe(8)
  })

  it.each([
    ['the file cannot be opened', { failLoad: true }],
    ['the tables cannot be created', { failQuery: /CREATE TABLE IF NOT EXISTS sync_outbox/ }],
  ])('switches silently to the fallback store when %s', async (_label, options) => {
    const { facility, store, warn, fallbackFactory } = await open(options)
    await store.saveChapterLocal(draft())
    await store.setSyncMode('local_only')
    await store.enqueueSync({ id: '12:7:301:save_content', createdAt: 1 })
    expect(warn).toHaveBeenCalledTimes(1)
    expect(String(warn.mock.calls[0][0])).toMatch(/fallback/)
    expect(await store.usingDatabase()).toBe(false)
    expect((await store.getChapter(301))?.title).toBe('第一章')
    expect(await store.getSyncMode()).toBe('local_only')
    expect(await store.listPendingSync()).toHaveLength(1)
    // the records really live in IndexedDB, and no statement reached the database after the failure
    const direct = new IndexedDbChapterStore(() => fallbackFactory)
    expect((await direct.getChapterByIdentity(12, 7, 301))?.textContent).toBe('夜色如墨')
    const sqlCalls = facility.calls.filter((c) => c.cmd.startsWith('plugin:sql|select')).length
    expect(sqlCalls).toBe(0)
  })

  it('sends every operation to the fallback store once the database cannot be opened', async () => {
    const facility = await SqlFacility.create({ failLoad: true })
    const fallback = new IndexedDbChapterStore(() => new IDBFactory())
    const store = new DatabaseChapterStore(facility.invoke, fallback, undefined, vi.fn())
    const version = { userId: 12, bookId: 7, chapterId: 301, source: 'local' as const, title: '', textContent: '', contentJson: null, remoteVersion: 0, remark: '' }
    const calls: [keyof ChapterStore, unknown[]][] = [
      ['saveChapterLocal', [draft()]],
      ['getChapter', [301]],
      ['getChapterByIdentity', [12, 7, 301]],
      ['saveChapterVersion', [version]],
      ['saveRemoteSnapshot', [{ userId: 12, bookId: 7, chapterId: 301, title: '远端', textContent: '', remoteVersion: 2 }]],
      ['listChapterVersions', [12, 7, 301]],
      ['updateChapter', [12, 7, 301, () => null]],
      ['getChapters', [[{ userId: 12, bookId: 7, chapterId: 301 }]]],
      ['settleChapters', [[{ userId: 12, bookId: 7, chapterId: 301, change: () => null }]]],
      ['markSynced', [12, 7, 301, 2]],
      ['markConflict', [{ userId: 12, bookId: 7, chapterId: 301, local: draft(), remote: { title: '远端' } }]],
      ['getConflict', [12, 7, 301]],
      ['clearConflict', [12, 7, 301]],
      ['enqueueSync', [{ id: 'a', createdAt: 1 }]],
      ['listPendingSync', []],
      ['listSyncActions', []],
      ['removeSyncAction', ['a']],
      ['getSyncMode', []],
      ['setSyncMode', ['local_only']],
      ['getLocalWritingSettings', []],
      ['setLocalWritingSettings', [{ backupRetention: 5 }]],
      ['listLocalChaptersForBackup', [12, 7]],
      ['markChapterBackedUp', [12, 7, 301, 1000]],
    ]
    // Every method of the interface is in the table (the record fails to compile when one is missing).
    const every: Record<keyof ChapterStore, true> = {
      getChapter: true, getChapterByIdentity: true, saveChapterLocal: true, saveChapterVersion: true, saveRemoteSnapshot: true, updateChapter: true,
      getChapters: true, settleChapters: true,
      listChapterVersions: true, markSynced: true, markConflict: true, getConflict: true, clearConflict: true, enqueueSync: true,
      listPendingSync: true, listSyncActions: true, removeSyncAction: true, getSyncMode: true, setSyncMode: true,
      getLocalWritingSettings: true, setLocalWritingSettings: true, listLocalChaptersForBackup: true, markChapterBackedUp: true,
    }
    expect(calls.map(([name]) => name).sort()).toEqual(Object.keys(every).sort())
    const spies = calls.map(([name]) => vi.spyOn(fallback, name))
    for (const [name, args] of calls) await (store[name] as (...a: unknown[]) => Promise<unknown>)(...args)
    // A remote snapshot is written as a version of the chapter (saveChapterVersion).
    for (const [i, [name]] of calls.entries()) if (name !== 'saveRemoteSnapshot') expect(spies[i], name).toHaveBeenCalled()
    expect(facility.calls.filter((c) => c.cmd !== 'plugin:sql|load')).toHaveLength(0)
    expect((await fallback.getChapter(301))?.lastBackedUpAt).toBe(1000)
    expect((await fallback.listChapterVersions(12, 7, 301)).map((v) => v.title)).toContain('远端')
  })

  it('fails an operation with the underlying error once the database is open', async () => {
    const { store } = await open({ failQuery: /INSERT OR REPLACE INTO chapter_versions/ })
    await expect(
      store.saveChapterVersion({ userId: 1, bookId: 1, chapterId: 1, source: 'local', title: '', textContent: '', contentJson: null, remoteVersion: 0, remark: '' }),
    ).rejects.toThrow('disk I/O error')
    expect(await store.usingDatabase()).toBe(true)
  })
})

describe('fallback store specifics', () => {
  it('fails with a clear error where IndexedDB is missing', async () => {
    const store = new IndexedDbChapterStore(() => undefined)
    await expect(store.getChapter(1)).rejects.toThrow(NO_INDEXEDDB_MESSAGE)
  })

  it('creates the object stores and indexes of the layout', async () => {
    const factory = new IDBFactory()
    await new IndexedDbChapterStore(() => factory).getChapter(1)
    const db = await new Promise<IDBDatabase>((resolve, reject) => {
      const req = factory.open('mz-writing-local')
      req.onsuccess = () => resolve(req.result)
      req.onerror = () => reject(req.error)
    })
    expect(db.version).toBe(1)
    expect([...db.objectStoreNames].sort()).toEqual(['chapter_conflicts', 'chapter_contents', 'chapter_versions', 'sync_outbox', 'sync_settings'])
    const tx = db.transaction([...db.objectStoreNames], 'readonly')
    const chapters = tx.objectStore('chapter_contents')
    expect(chapters.keyPath).toBe('storageKey')
    expect([...chapters.indexNames].sort()).toEqual(['chapterId', 'dirty', 'userBookChapter'])
    expect(chapters.index('userBookChapter').keyPath).toEqual(['userId', 'bookId', 'chapterId'])
    expect(chapters.index('userBookChapter').unique).toBe(true)
    expect([...tx.objectStore('chapter_conflicts').indexNames].sort()).toEqual(['chapterId', 'createdAt'])
    expect(tx.objectStore('chapter_versions').keyPath).toBe('id')
    expect([...tx.objectStore('sync_outbox').indexNames].sort()).toEqual(['createdAt', 'status'])
    expect(tx.objectStore('sync_settings').keyPath).toBe('key')
    db.close()
  })
})

describe('author key', () => {
  it.each([
    [{ profile: { id: 12, userId: 5 }, token: 't' }, '12'],
    [{ profile: { userId: 'u-5', uid: 9 } }, 'u-5'],
    [{ profile: { id: '', uid: 9 } }, '9'],
    [{ profile: null, token: 'abc' }, 'session-96354'],
    // a token whose hash wraps to the most negative 32-bit value
    [{ token: 'polygenelubricants' }, 'session-2147483648'],
    [{ token: 'zzzzzzzzzz' }, 'session-1580979136'],
    [{}, 'guest'],
  ])('%j → %s', (identity, expected) => {
    expect(authorKeyOf(identity)).toBe(expected)
  })
})
