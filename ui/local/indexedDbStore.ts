// The fallback chapter store: IndexedDB "mz-writing-local" inside the web view.
// Used outside the desktop host and whenever the host database cannot be opened.
import {
  buildVersion,
  byCreatedAt,
  changedRecord,
  chapterSlot,
  draftKey,
  fillSyncAction,
  isDue,
  matchesAuthorBook,
  needsBackup,
  nextLocalRecord,
  remoteSnapshotVersion,
  settledClean,
  settleSlots,
  syncedRecord,
  withKeptConflict,
} from './common'
import { storageKeyOf } from './keys'
import { chapterIdOf, normalizeConflict, normalizeSettings, normalizeSyncMode, num, plainRecord, text } from './normalize'
import type {
  ChapterChange,
  ChapterDraft,
  ChapterKey,
  ChapterRecord,
  ChapterStore,
  ConflictInput,
  ConflictRecord,
  LocalWritingSettings,
  RemoteCopyInput,
  SaveLocalOptions,
  SyncAction,
  SyncActionInput,
  SyncMode,
  VersionInput,
  VersionRecord,
} from './types'

export const LOCAL_DB_NAME = 'mz-writing-local'
export const LOCAL_DB_VERSION = 1
export const NO_INDEXEDDB_MESSAGE = '当前环境不支持 IndexedDB'

const CHAPTERS = 'chapter_contents'
const CONFLICTS = 'chapter_conflicts'
const VERSIONS = 'chapter_versions'
const OUTBOX = 'sync_outbox'
const SETTINGS = 'sync_settings'

type IndexSpec = [name: string, keyPath: string | string[], unique: boolean]
const LAYOUT: Array<[store: string, keyPath: string, indexes: IndexSpec[]]> = [
  [
    CHAPTERS,
    'storageKey',
    [
      ['chapterId', 'chapterId', false],
      ['userBookChapter', ['userId', 'bookId', 'chapterId'], true],
      ['dirty', 'dirty', false],
    ],
  ],
  [CONFLICTS, 'storageKey', [['chapterId', 'chapterId', false], ['createdAt', 'createdAt', false]]],
  [VERSIONS, 'id', [['chapterId', 'chapterId', false], ['createdAt', 'createdAt', false]]],
  [OUTBOX, 'id', [['status', 'status', false], ['createdAt', 'createdAt', false]]],
  [SETTINGS, 'key', []],
]

function promised<T>(request: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result)
    request.onerror = () => reject(request.error ?? new Error('IndexedDB request failed'))
  })
}

function completed(tx: IDBTransaction): Promise<void> {
  return new Promise((resolve, reject) => {
    tx.oncomplete = () => resolve()
    tx.onerror = () => reject(tx.error ?? new Error('IndexedDB transaction failed'))
    tx.onabort = () => reject(tx.error ?? new Error('IndexedDB transaction aborted'))
  })
}

export class IndexedDbChapterStore implements ChapterStore {
  private opening: Promise<IDBDatabase> | null = null

  constructor(
    private readonly factory: () => IDBFactory | undefined = () => globalThis.indexedDB,
    private readonly dbName = LOCAL_DB_NAME,
  ) {}

  private open(): Promise<IDBDatabase> {
    if (!this.opening) {
      this.opening = this.openOnce().catch((error) => {
        // A failed open is retried by the next operation instead of poisoning the run.
        this.opening = null
        throw error
      })
    }
    return this.opening
  }

  private openOnce(): Promise<IDBDatabase> {
    const factory = this.factory()
    if (!factory) return Promise.reject(new Error(NO_INDEXEDDB_MESSAGE))
    return new Promise((resolve, reject) => {
      const request = factory.open(this.dbName, LOCAL_DB_VERSION)
      request.onupgradeneeded = () => {
        const db = request.result
        const tx = request.transaction!
        for (const [name, keyPath, indexes] of LAYOUT) {
          const store = db.objectStoreNames.contains(name) ? tx.objectStore(name) : db.createObjectStore(name, { keyPath })
          for (const [indexName, indexPath, unique] of indexes) {
            if (!store.indexNames.contains(indexName)) store.createIndex(indexName, indexPath, { unique })
          }
        }
      }
      request.onsuccess = () => {
        const db = request.result
        // Another window upgrading the database must not be blocked by this handle.
        db.onversionchange = () => {
          db.close()
          this.opening = null
        }
        resolve(db)
      }
      request.onerror = () => reject(request.error ?? new Error('无法打开本地数据库'))
      // "blocked" only means another window still holds an older handle; the open
      // completes once that window lets go (see onversionchange above), so just wait.
    })
  }

  /** Runs `work` inside one transaction and resolves when the transaction has completed. */
  private async run<T>(stores: string[], mode: IDBTransactionMode, work: (tx: IDBTransaction) => Promise<T> | T): Promise<T> {
    const db = await this.open()
    const tx = db.transaction(stores, mode)
    const done = completed(tx)
    let result: T
    try {
      result = await work(tx)
    } catch (error) {
      try {
        tx.abort()
      } catch {
        /* already finished */
      }
      await done.catch(() => undefined)
      throw error
    }
    await done
    return result
  }

  private async readChapter(tx: IDBTransaction, key: string): Promise<ChapterRecord | null> {
    const value = await promised(tx.objectStore(CHAPTERS).get(key))
    return (value as ChapterRecord | undefined) ?? null
  }

  async getChapter(chapterId: number | string): Promise<ChapterRecord | null> {
    const id = chapterIdOf(chapterId)
    return this.run([CHAPTERS], 'readonly', async (tx) => {
      const value = await promised(tx.objectStore(CHAPTERS).index('chapterId').get(id))
      return (value as ChapterRecord | undefined) ?? null
    })
  }

  async getChapterByIdentity(userId: string | number, bookId: string | number, chapterId: number | string) {
    const key = storageKeyOf(text(userId), text(bookId), chapterIdOf(chapterId))
    return this.run([CHAPTERS], 'readonly', (tx) => this.readChapter(tx, key))
  }

  async saveChapterLocal(draft: ChapterDraft, options: SaveLocalOptions = {}): Promise<ChapterRecord> {
    const now = Date.now()
    return this.run([CHAPTERS], 'readwrite', async (tx) => {
      const stored = await this.readChapter(tx, draftKey(draft))
      const record = withKeptConflict(nextLocalRecord(draft, stored?.localVersion ?? 0, now), stored?.conflict, options.keepConflict)
      await promised(tx.objectStore(CHAPTERS).put(record))
      return record
    })
  }

  async updateChapter(
    userId: string | number,
    bookId: string | number,
    chapterId: number | string,
    change: (stored: ChapterRecord | null) => ChapterDraft | null,
  ): Promise<ChapterRecord | null> {
    const identity = { userId: text(userId), bookId: text(bookId), chapterId: chapterIdOf(chapterId) }
    const key = storageKeyOf(identity.userId, identity.bookId, identity.chapterId)
    const now = Date.now()
    // One transaction: no other write of the chapter lands between the read and the write.
    return this.run([CHAPTERS], 'readwrite', async (tx) => {
      const stored = await this.readChapter(tx, key)
      const next = change(stored)
      if (!next) return stored
      const record = changedRecord(next, identity, stored?.localVersion ?? 0, now)
      await promised(tx.objectStore(CHAPTERS).put(record))
      return record
    })
  }

  async getChapters(chapters: ChapterKey[]): Promise<(ChapterRecord | null)[]> {
    const keys = chapters.map((chapter) => chapterSlot(chapter).key)
    if (!keys.length) return []
    return this.run([CHAPTERS], 'readonly', (tx) => Promise.all(keys.map((key) => this.readChapter(tx, key))))
  }

  async settleChapters(changes: ChapterChange[]): Promise<(ChapterRecord | null)[]> {
    const slots = settleSlots(changes)
    if (!slots.length) return []
    const now = Date.now()
    return this.run([CHAPTERS, CONFLICTS, OUTBOX], 'readwrite', async (tx) => {
      const settled: (ChapterRecord | null)[] = []
      for (const slot of slots) {
        const stored = await this.readChapter(tx, slot.key)
        const next = slot.change(stored)
        const record = next ? changedRecord(next, slot.identity, stored?.localVersion ?? 0, now) : stored
        if (next) await promised(tx.objectStore(CHAPTERS).put(record))
        if (settledClean(record)) await promised(tx.objectStore(OUTBOX).delete(slot.actionId))
        if (record && settledClean(record)) await promised(tx.objectStore(CONFLICTS).delete(slot.key))
        settled.push(record)
      }
      return settled
    })
  }

  async saveChapterVersion(input: VersionInput): Promise<VersionRecord> {
    const version = buildVersion(input)
    await this.run([VERSIONS], 'readwrite', (tx) => promised(tx.objectStore(VERSIONS).put(version)))
    return version
  }

  saveRemoteSnapshot(copy: RemoteCopyInput) {
    return this.saveChapterVersion(remoteSnapshotVersion(copy))
  }

  async listChapterVersions(userId: string | number, bookId: string | number, chapterId: number | string) {
    const id = chapterIdOf(chapterId)
    const all = await this.run([VERSIONS], 'readonly', (tx) => promised(tx.objectStore(VERSIONS).index('chapterId').getAll(id)))
    return (all as VersionRecord[])
      .filter((v) => v.userId === text(userId) && v.bookId === text(bookId))
      .sort((a, b) => num(b.createdAt) - num(a.createdAt))
  }

  async markSynced(userId: string | number, bookId: string | number, chapterId: number | string, version: number) {
    const key = storageKeyOf(text(userId), text(bookId), chapterIdOf(chapterId))
    return this.run([CHAPTERS], 'readwrite', async (tx) => {
      const stored = await this.readChapter(tx, key)
      if (!stored) return null
      const record = plainRecord(syncedRecord(stored, num(version)))
      await promised(tx.objectStore(CHAPTERS).put(record))
      return record
    })
  }

  async markConflict(input: ConflictInput): Promise<ConflictRecord> {
    const conflict = plainRecord(normalizeConflict(input))
    const now = Date.now()
    await this.run([CONFLICTS, CHAPTERS], 'readwrite', async (tx) => {
      await promised(tx.objectStore(CONFLICTS).put(conflict))
      const stored = await this.readChapter(tx, conflict.storageKey)
      if (stored) {
        await promised(tx.objectStore(CHAPTERS).put({ ...stored, conflict: true, dirty: true, updatedAt: now }))
      }
    })
    return conflict
  }

  async getConflict(userId: string | number, bookId: string | number, chapterId: number | string) {
    const key = storageKeyOf(text(userId), text(bookId), chapterIdOf(chapterId))
    const value = await this.run([CONFLICTS], 'readonly', (tx) => promised(tx.objectStore(CONFLICTS).get(key)))
    return (value as ConflictRecord | undefined) ?? null
  }

  async clearConflict(userId: string | number, bookId: string | number, chapterId: number | string) {
    const key = storageKeyOf(text(userId), text(bookId), chapterIdOf(chapterId))
    await this.run([CONFLICTS, CHAPTERS], 'readwrite', async (tx) => {
      await promised(tx.objectStore(CONFLICTS).delete(key))
      const stored = await this.readChapter(tx, key)
      if (stored) await promised(tx.objectStore(CHAPTERS).put({ ...stored, conflict: false, updatedAt: Date.now() }))
    })
  }

  async enqueueSync(input: SyncActionInput): Promise<SyncAction> {
    const action = fillSyncAction(input)
    await this.run([OUTBOX], 'readwrite', (tx) => promised(tx.objectStore(OUTBOX).put(action)))
    return action
  }

  async listSyncActions(): Promise<SyncAction[]> {
    const all = await this.run([OUTBOX], 'readonly', (tx) => promised(tx.objectStore(OUTBOX).getAll()))
    return (all as SyncAction[]).sort(byCreatedAt)
  }

  async listPendingSync(): Promise<SyncAction[]> {
    const now = Date.now()
    return (await this.listSyncActions()).filter((action) => isDue(action, now))
  }

  async removeSyncAction(id: string): Promise<void> {
    await this.run([OUTBOX], 'readwrite', (tx) => promised(tx.objectStore(OUTBOX).delete(text(id))))
  }

  private async readSettingRows(): Promise<{ mode: unknown; settings: unknown }> {
    return this.run([SETTINGS], 'readonly', async (tx) => {
      const store = tx.objectStore(SETTINGS)
      const [mode, settings] = await Promise.all([promised(store.get('syncMode')), promised(store.get('localWritingSettings'))])
      return {
        mode: (mode as { value?: unknown } | undefined)?.value,
        settings: (settings as { value?: unknown } | undefined)?.value,
      }
    })
  }

  private async writeSettings(settings: LocalWritingSettings): Promise<void> {
    const plain = plainRecord(settings)
    await this.run([SETTINGS], 'readwrite', async (tx) => {
      const store = tx.objectStore(SETTINGS)
      await promised(store.put({ key: 'localWritingSettings', value: plain }))
      await promised(store.put({ key: 'syncMode', value: plain.syncMode }))
    })
  }

  async getSyncMode(): Promise<SyncMode> {
    return normalizeSyncMode((await this.readSettingRows()).mode)
  }

  async getLocalWritingSettings(): Promise<LocalWritingSettings> {
    const { mode, settings } = await this.readSettingRows()
    const normalized = normalizeSettings(settings)
    if (mode === 'local_only') normalized.syncMode = 'local_only'
    return normalized
  }

  async setSyncMode(mode: string): Promise<LocalWritingSettings> {
    const current = await this.getLocalWritingSettings()
    const settings = normalizeSettings({ ...current, syncMode: normalizeSyncMode(mode) })
    await this.writeSettings(settings)
    return settings
  }

  async setLocalWritingSettings(partial: Partial<LocalWritingSettings>): Promise<LocalWritingSettings> {
    const current = await this.getLocalWritingSettings()
    const extra = partial && typeof partial === 'object' ? partial : {}
    const settings = normalizeSettings({ ...current, ...extra })
    await this.writeSettings(settings)
    return settings
  }

  async listLocalChaptersForBackup(userId?: string | number, bookId?: string | number): Promise<ChapterRecord[]> {
    const all = await this.run([CHAPTERS], 'readonly', (tx) => promised(tx.objectStore(CHAPTERS).getAll()))
    return (all as ChapterRecord[])
      .filter((record) => matchesAuthorBook(record, userId, bookId) && needsBackup(record))
      .sort((a, b) => num(a.updatedAt) - num(b.updatedAt))
  }

  async markChapterBackedUp(userId: string | number, bookId: string | number, chapterId: number | string, time?: number) {
    const key = storageKeyOf(text(userId), text(bookId), chapterIdOf(chapterId))
    const at = num(time) || Date.now()
    return this.run([CHAPTERS], 'readwrite', async (tx) => {
      const stored = await this.readChapter(tx, key)
      if (!stored) return null
      const record = { ...stored, lastBackedUpAt: at }
      await promised(tx.objectStore(CHAPTERS).put(record))
      return record
    })
  }
}
