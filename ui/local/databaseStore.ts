// The database chapter store: SQLite "mz-writing.db" through the host's SQL facility.
// If the database cannot be opened, every operation of the run goes to the fallback store.
import {
  buildVersion,
  byCreatedAt,
  changedRecord,
  chapterSlot,
  draftKey,
  fillSyncAction,
  matchesAuthorBook,
  needsBackup,
  nextLocalRecord,
  remoteSnapshotVersion,
  settledClean,
  settleSlots,
} from './common'
import { syncedRecord } from './common'
import { deepFreeze, hasJsonText, recordText, rememberJsonText } from './jsonText'
import { changedParts, recordSegments, type Segment, wholeParts } from './recordPieces'
import { storageKeyOf } from './keys'
import { chapterIdOf, normalizeChapterRecord, normalizeConflict, normalizeSettings, normalizeSyncMode, num, plainRecord, text } from './normalize'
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

export const DATABASE_URL = 'sqlite:mz-writing.db'

/** The host's command bridge, reduced to what the store needs. */
export type SqlInvoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>

type Row = Record<string, unknown>

interface Sent {
  generation: number
  segments: Segment[]
}

// The host's answer when it does not hold the text a save's parts refer to.
const UNKNOWN_BASE = 'unknown text base'
// Chapters whose last saved text is remembered (the host keeps as many per window).
const HELD_TEXTS = 16

export const SCHEMA: readonly string[] = [
  `CREATE TABLE IF NOT EXISTS chapter_contents (
    storageKey TEXT PRIMARY KEY,
    userId TEXT NOT NULL,
    bookId TEXT NOT NULL,
    chapterId INTEGER NOT NULL,
    payload TEXT NOT NULL,
    dirty INTEGER NOT NULL DEFAULT 0,
    conflict INTEGER NOT NULL DEFAULT 0,
    updatedAt INTEGER NOT NULL
  )`,
  `CREATE TABLE IF NOT EXISTS chapter_conflicts (
    storageKey TEXT PRIMARY KEY,
    userId TEXT NOT NULL,
    bookId TEXT NOT NULL,
    chapterId INTEGER NOT NULL,
    payload TEXT NOT NULL,
    createdAt INTEGER NOT NULL
  )`,
  `CREATE TABLE IF NOT EXISTS sync_outbox (
    id TEXT PRIMARY KEY,
    payload TEXT NOT NULL,
    status TEXT NOT NULL,
    createdAt INTEGER NOT NULL,
    updatedAt INTEGER NOT NULL,
    nextRetryAt INTEGER
  )`,
  `CREATE TABLE IF NOT EXISTS sync_settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
  )`,
  `CREATE TABLE IF NOT EXISTS chapter_versions (
    id TEXT PRIMARY KEY,
    payload TEXT NOT NULL,
    chapterId INTEGER NOT NULL,
    createdAt INTEGER NOT NULL
  )`,
]

const SQL = {
  chapterByKey: 'SELECT payload FROM chapter_contents WHERE storageKey = $1 LIMIT 1',
  hasLocalVersionColumn: "SELECT 1 AS present FROM pragma_table_info('chapter_contents') WHERE name = 'localVersion'",
  addLocalVersionColumn: 'ALTER TABLE chapter_contents ADD COLUMN localVersion INTEGER',
  // A local save in one call and one transaction: the stored count and conflict mark are read
  // inside the write (rows from before the count had its own column read it from the payload),
  // the flags and the count end the payload text, and the written flags and count come back
  // (RETURNING: reading them from the written row would walk the whole record again).
  // $5 is the record's text up to its flags; $8 the draft's own count; $9 whether a stored
  // conflict mark is kept.
  saveLocal: `WITH old AS (
      SELECT COALESCE(localVersion, CASE WHEN json_valid(payload) THEN json_extract(payload, '$.localVersion') END) AS lv,
             conflict AS c
      FROM chapter_contents WHERE storageKey = $1
    ), next AS (
      SELECT (COALESCE((SELECT c FROM old), 0) != 0 AND $9) AS keep,
             (CASE WHEN typeof((SELECT lv FROM old)) IN ('integer', 'real') AND (SELECT lv FROM old) != 0
                   THEN (SELECT lv FROM old) ELSE $8 END) + 1 AS lv
    )
    INSERT OR REPLACE INTO chapter_contents (storageKey, userId, bookId, chapterId, payload, dirty, conflict, updatedAt, localVersion)
    SELECT $1, $2, $3, $4,
      $5 || '"conflict":' || (CASE WHEN keep OR $6 THEN 'true' ELSE 'false' END)
         || ',"dirty":' || (CASE WHEN keep OR $7 THEN 'true' ELSE 'false' END)
         || ',"localVersion":' || lv || '}',
      (CASE WHEN keep OR $7 THEN 1 ELSE 0 END), (CASE WHEN keep OR $6 THEN 1 ELSE 0 END), $10, lv
    FROM next
    RETURNING localVersion, conflict, dirty`,
  chapterById: 'SELECT payload FROM chapter_contents WHERE chapterId = $1 LIMIT 1',
  // $1: a JSON array of storage keys.
  chaptersByKeys: 'SELECT storageKey, payload FROM chapter_contents WHERE storageKey IN (SELECT value FROM json_each($1))',
  // settleChapters in one call (one transaction): $1 the outbox actions to remove, $2 the conflict
  // records to remove (JSON arrays), then nine values per record written.
  settle: (records: number) =>
    [
      'DELETE FROM sync_outbox WHERE id IN (SELECT value FROM json_each($1))',
      'DELETE FROM chapter_conflicts WHERE storageKey IN (SELECT value FROM json_each($2))',
      ...(records
        ? [
            'INSERT OR REPLACE INTO chapter_contents (storageKey, userId, bookId, chapterId, payload, dirty, conflict, updatedAt, localVersion) VALUES ' +
              Array.from({ length: records }, (_, r) => `(${Array.from({ length: 9 }, (_, c) => `$${3 + r * 9 + c}`).join(', ')})`).join(', '),
          ]
        : []),
    ].join(';\n'),
  allChapters: 'SELECT payload FROM chapter_contents ORDER BY updatedAt ASC',
  writeChapter:
    'INSERT OR REPLACE INTO chapter_contents (storageKey, userId, bookId, chapterId, payload, dirty, conflict, updatedAt, localVersion) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)',
  conflictByKey: 'SELECT payload FROM chapter_conflicts WHERE storageKey = $1 LIMIT 1',
  writeConflict:
    'INSERT OR REPLACE INTO chapter_conflicts (storageKey, userId, bookId, chapterId, payload, createdAt) VALUES ($1, $2, $3, $4, $5, $6)',
  deleteConflict: 'DELETE FROM chapter_conflicts WHERE storageKey = $1',
  writeVersion: 'INSERT OR REPLACE INTO chapter_versions (id, payload, chapterId, createdAt) VALUES ($1, $2, $3, $4)',
  versionsByChapter: 'SELECT payload FROM chapter_versions WHERE chapterId = $1 ORDER BY createdAt DESC',
  writeAction:
    'INSERT OR REPLACE INTO sync_outbox (id, payload, status, createdAt, updatedAt, nextRetryAt) VALUES ($1, $2, $3, $4, $5, $6)',
  dueActions:
    "SELECT payload FROM sync_outbox WHERE status IN ('pending', 'failed') AND (nextRetryAt IS NULL OR nextRetryAt <= $1) ORDER BY createdAt ASC",
  allActions: 'SELECT payload FROM sync_outbox ORDER BY createdAt ASC',
  deleteAction: 'DELETE FROM sync_outbox WHERE id = $1',
  setting: 'SELECT key, value FROM sync_settings WHERE key = $1 LIMIT 1',
  writeSetting: 'INSERT OR REPLACE INTO sync_settings (key, value) VALUES ($1, $2)',
} as const

function parsePayload<T>(row: Row | undefined): T | null {
  if (!row || typeof row.payload !== 'string') return null
  try {
    const value = JSON.parse(row.payload)
    return value && typeof value === 'object' ? (value as T) : null
  } catch {
    // A damaged row reads as absent rather than breaking every caller.
    return null
  }
}

function flag(value: unknown): number {
  return value ? 1 : 0
}

/**
 * The documents of a record just read are this store's own fresh values: frozen, with their JSON
 * text remembered (made on first need), they are shared instead of copied on their way through a
 * batch (normalising, comparing, writing back).
 */
function sharedDocuments(record: ChapterRecord | null): ChapterRecord | null {
  for (const key of ['contentJson', 'baseContentJson'] as const) {
    const document = record?.[key]
    if (typeof document === 'object' && document !== null && !hasJsonText(document)) {
      deepFreeze(document)
      rememberJsonText(document, () => JSON.stringify(document))
    }
  }
  return record
}

/** The values of a chapter_contents row, in the column order of SQL.writeChapter. */
function chapterRow(record: ChapterRecord): unknown[] {
  return [
    record.storageKey,
    record.userId,
    record.bookId,
    record.chapterId,
    recordText(record as unknown as Record<string, unknown>),
    flag(record.dirty),
    flag(record.conflict),
    num(record.updatedAt),
    num(record.localVersion),
  ]
}

/**
 * Every operation of the store. Each runs on the host database, or on the fallback store once the
 * database turned out to be unavailable; the constructor wraps them all in that one check.
 * (saveRemoteSnapshot goes through saveChapterVersion.)
 */
const OPERATIONS = [
  'getChapter',
  'getChapterByIdentity',
  'saveChapterLocal',
  'updateChapter',
  'getChapters',
  'settleChapters',
  'saveChapterVersion',
  'listChapterVersions',
  'markSynced',
  'markConflict',
  'getConflict',
  'clearConflict',
  'enqueueSync',
  'listPendingSync',
  'listSyncActions',
  'removeSyncAction',
  'getSyncMode',
  'getLocalWritingSettings',
  'setSyncMode',
  'setLocalWritingSettings',
  'listLocalChaptersForBackup',
  'markChapterBackedUp',
] as const satisfies readonly (keyof ChapterStore)[]

// A new operation of the chapter store that is missing from the list fails to compile here.
type Unwrapped = Exclude<keyof ChapterStore, (typeof OPERATIONS)[number] | 'saveRemoteSnapshot'>
const everyOperationWrapped: [Unwrapped] extends [never] ? true : Unwrapped = true

type Operation = (...args: unknown[]) => Promise<unknown>

export class DatabaseChapterStore implements ChapterStore {
  private opening: Promise<ChapterStore | null> | null = null
  // Writes that read a chapter record first run one at a time per chapter: a statement of one
  // would otherwise land between the read and the write of another and be overwritten by it.
  private readonly locks = new Map<string, Promise<unknown>>()
  // The text of each chapter's last local save as the host acknowledged it (its pieces and the
  // generation the host keeps them under), most recent last.
  private readonly sent = new Map<string, Sent>()

  constructor(
    private readonly invoke: SqlInvoke,
    private readonly fallback: ChapterStore,
    private readonly db = DATABASE_URL,
    private readonly warn: (message: string, error: unknown) => void = (message, error) => console.warn(message, error),
  ) {
    void everyOperationWrapped
    for (const name of OPERATIONS) {
      const own = this[name] as Operation
      // An ordinary property (writable, configurable), as the method it stands for would be: tests
      // and wrappers may still replace or proxy it.
      Object.defineProperty(this, name, {
        value: async (...args: unknown[]) => {
          const fallback = await this.ready()
          return fallback ? (fallback[name] as Operation).apply(fallback, args) : own.apply(this, args)
        },
        writable: true,
        configurable: true,
        enumerable: false,
      })
    }
  }

  /** Resolves to the fallback store when the host database is unavailable, else null. */
  private ready(): Promise<ChapterStore | null> {
    if (!this.opening) this.opening = this.openOnce()
    return this.opening
  }

  private async openOnce(): Promise<ChapterStore | null> {
    try {
      await this.invoke('plugin:sql|load', { db: this.db })
      for (const statement of SCHEMA) await this.invoke('plugin:sql|execute', { db: this.db, query: statement, values: [] })
      await this.addLocalVersionColumn()
      return null
    } catch (error) {
      this.warn('[chapter-store] host database unavailable, using the IndexedDB fallback store', error)
      return this.fallback
    }
  }

  /**
   * The chapter's local count has its own column (files from before it get it here). Another
   * window of the program may add it at the same moment: a failed addition with the column
   * present is fine.
   */
  private async addLocalVersionColumn(): Promise<void> {
    if ((await this.select(SQL.hasLocalVersionColumn, [])).length) return
    try {
      await this.execute(SQL.addLocalVersionColumn, [])
    } catch (error) {
      if (!(await this.select(SQL.hasLocalVersionColumn, [])).length) throw error
    }
  }

  private exclusive<T>(key: string, work: () => Promise<T>): Promise<T> {
    const previous = this.locks.get(key) ?? Promise.resolve()
    const run = previous.then(work)
    const tail = run.then(
      () => undefined,
      () => undefined,
    )
    this.locks.set(key, tail)
    void tail.then(() => {
      if (this.locks.get(key) === tail) this.locks.delete(key)
    })
    return run
  }

  /** Runs `work` once every write already waiting for any of `keys` has settled, before any later one. */
  private exclusiveAll<T>(keys: string[], work: () => Promise<T>): Promise<T> {
    const run = Promise.all(keys.map((key) => this.locks.get(key))).then(work)
    const tail = run.then(
      () => undefined,
      () => undefined,
    )
    for (const key of keys) {
      this.locks.set(key, tail)
      void tail.then(() => {
        if (this.locks.get(key) === tail) this.locks.delete(key)
      })
    }
    return run
  }

  /** True when the host database is in use (false after a silent switch to the fallback). */
  async usingDatabase(): Promise<boolean> {
    return (await this.ready()) === null
  }

  private async select(query: string, values: unknown[]): Promise<Row[]> {
    const rows = await this.invoke('plugin:sql|select', { db: this.db, query, values })
    if (!Array.isArray(rows)) throw new Error('数据库查询结果无效')
    return rows as Row[]
  }

  private async execute(query: string, values: unknown[]): Promise<void> {
    await this.invoke('plugin:sql|execute', { db: this.db, query, values })
  }

  private async readChapter(key: string): Promise<ChapterRecord | null> {
    return parsePayload<ChapterRecord>((await this.select(SQL.chapterByKey, [key]))[0])
  }

  private async readChapters(keys: string[]): Promise<(ChapterRecord | null)[]> {
    const rows = await this.select(SQL.chaptersByKeys, [JSON.stringify(keys)])
    const byKey = new Map(rows.map((row) => [row.storageKey, sharedDocuments(parsePayload<ChapterRecord>(row))]))
    return keys.map((key) => byKey.get(key) ?? null)
  }

  private async writeChapter(record: ChapterRecord): Promise<void> {
    await this.execute(SQL.writeChapter, chapterRow(record))
  }

  async getChapters(chapters: ChapterKey[]): Promise<(ChapterRecord | null)[]> {
    const keys = chapters.map((chapter) => chapterSlot(chapter).key)
    return keys.length ? this.readChapters(keys) : []
  }

  async settleChapters(changes: ChapterChange[]): Promise<(ChapterRecord | null)[]> {
    const slots = settleSlots(changes)
    if (!slots.length) return []
    const keys = slots.map((slot) => slot.key)
    // One read and one write for all of them; no other write of these chapters runs in between.
    return this.exclusiveAll(keys, async () => {
      const stored = await this.readChapters(keys)
      const now = Date.now()
      const rows: unknown[] = []
      const actions: string[] = []
      const conflicts: string[] = []
      const settled = slots.map((slot, i) => {
        const before = stored[i] ?? null
        const next = slot.change(before)
        const record = next ? changedRecord(next, slot.identity, num(before?.localVersion), now) : before
        if (next) rows.push(...chapterRow(record!))
        if (settledClean(record)) actions.push(slot.actionId)
        if (record && settledClean(record)) conflicts.push(slot.key)
        return record
      })
      await this.execute(SQL.settle(rows.length / 9), [JSON.stringify(actions), JSON.stringify(conflicts), ...rows])
      return settled
    })
  }

  async getChapter(chapterId: number | string): Promise<ChapterRecord | null> {
    return parsePayload<ChapterRecord>((await this.select(SQL.chapterById, [chapterIdOf(chapterId)]))[0])
  }

  async getChapterByIdentity(userId: string | number, bookId: string | number, chapterId: number | string) {
    return this.readChapter(storageKeyOf(text(userId), text(bookId), chapterIdOf(chapterId)))
  }

  async saveChapterLocal(draft: ChapterDraft, options: SaveLocalOptions = {}): Promise<ChapterRecord> {
    const key = draftKey(draft)
    return this.exclusive(key, async () => {
      // The draft is normalised once and written with one call; the stored count and mark are
      // applied by the statement. The record's text goes in pieces: after the first save of the
      // chapter, only the lines and blocks that changed since the text the host holds for it.
      const record = normalizeChapterRecord(draft, Date.now())
      const values = [
        record.storageKey,
        record.userId,
        record.bookId,
        record.chapterId,
        null,
        flag(record.conflict),
        flag(record.dirty),
        num(record.localVersion),
        flag(options.keepConflict),
        num(record.updatedAt),
      ]
      const held = this.sent.get(key)
      this.sent.delete(key)
      const segments = recordSegments(record as unknown as Record<string, unknown>, held?.segments)
      const send = async (base: Sent | undefined) => {
        const parts = (base && changedParts(base.segments, segments)) || null
        const answer = await this.invoke('plugin:sql|select_pieces', {
          db: this.db,
          query: SQL.saveLocal,
          values,
          text: { at: 5, slot: key, base: parts ? base!.generation : 0, parts: parts ?? wholeParts(segments) },
        })
        const { rows, generation } = (answer ?? {}) as { rows?: unknown; generation?: unknown }
        if (!Array.isArray(rows) || typeof generation !== 'number') throw new Error('数据库查询结果无效')
        return { rows: rows as Row[], generation }
      }
      let answer
      try {
        answer = await send(held)
      } catch (error) {
        // The host no longer holds the text the parts refer to (it was started again, or let it
        // go): the whole text, once.
        if (!held || !String(error instanceof Error ? error.message : error).startsWith(UNKNOWN_BASE)) throw error
        answer = await send(undefined)
      }
      this.sent.set(key, { generation: answer.generation, segments })
      while (this.sent.size > HELD_TEXTS) this.sent.delete(this.sent.keys().next().value!)
      const [row] = answer.rows
      if (!row) throw new Error('本地保存未写入')
      record.localVersion = num(row.localVersion)
      record.conflict = Boolean(row.conflict)
      record.dirty = Boolean(row.dirty)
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
    return this.exclusive(key, async () => {
      const stored = await this.readChapter(key)
      const next = change(stored)
      if (!next) return stored
      const record = changedRecord(next, identity, num(stored?.localVersion), Date.now())
      await this.writeChapter(record)
      return record
    })
  }

  async saveChapterVersion(input: VersionInput): Promise<VersionRecord> {
    const version = buildVersion(input)
    await this.execute(SQL.writeVersion, [version.id, JSON.stringify(version), version.chapterId, version.createdAt])
    return version
  }

  saveRemoteSnapshot(copy: RemoteCopyInput) {
    return this.saveChapterVersion(remoteSnapshotVersion(copy))
  }

  async listChapterVersions(userId: string | number, bookId: string | number, chapterId: number | string) {
    const rows = await this.select(SQL.versionsByChapter, [chapterIdOf(chapterId)])
    return rows
      .map((row) => parsePayload<VersionRecord>(row))
      .filter((v): v is VersionRecord => !!v && v.userId === text(userId) && v.bookId === text(bookId))
  }

  async markSynced(userId: string | number, bookId: string | number, chapterId: number | string, version: number) {
    const key = storageKeyOf(text(userId), text(bookId), chapterIdOf(chapterId))
    return this.exclusive(key, async () => {
      const stored = await this.readChapter(key)
      if (!stored) return null
      const record = nextLocalRecord(syncedRecord(stored, num(version)), num(stored.localVersion))
      await this.writeChapter(record)
      return record
    })
  }

  async markConflict(input: ConflictInput): Promise<ConflictRecord> {
    const conflict = plainRecord(normalizeConflict(input))
    return this.exclusive(conflict.storageKey, async () => {
      await this.execute(SQL.writeConflict, [
        conflict.storageKey,
        conflict.userId,
        conflict.bookId,
        conflict.chapterId,
        JSON.stringify(conflict),
        conflict.createdAt,
      ])
      const stored = (await this.readChapter(conflict.storageKey)) ?? conflict.local
      await this.writeChapter({ ...stored, conflict: true, dirty: true, updatedAt: Date.now() })
      return conflict
    })
  }

  async getConflict(userId: string | number, bookId: string | number, chapterId: number | string) {
    const key = storageKeyOf(text(userId), text(bookId), chapterIdOf(chapterId))
    return parsePayload<ConflictRecord>((await this.select(SQL.conflictByKey, [key]))[0])
  }

  async clearConflict(userId: string | number, bookId: string | number, chapterId: number | string) {
    const key = storageKeyOf(text(userId), text(bookId), chapterIdOf(chapterId))
    await this.exclusive(key, async () => {
      await this.execute(SQL.deleteConflict, [key])
      const stored = await this.readChapter(key)
      if (stored) await this.writeChapter({ ...stored, conflict: false, updatedAt: Date.now() })
    })
  }

  async enqueueSync(input: SyncActionInput): Promise<SyncAction> {
    const action = fillSyncAction(input)
    await this.execute(SQL.writeAction, [
      action.id,
      JSON.stringify(action),
      action.status,
      action.createdAt,
      action.updatedAt,
      action.nextRetryAt ?? null,
    ])
    return action
  }

  async listPendingSync(): Promise<SyncAction[]> {
    const rows = await this.select(SQL.dueActions, [Date.now()])
    return rows.map((row) => parsePayload<SyncAction>(row)).filter((a): a is SyncAction => !!a)
  }

  async listSyncActions(): Promise<SyncAction[]> {
    const rows = await this.select(SQL.allActions, [])
    return rows
      .map((row) => parsePayload<SyncAction>(row))
      .filter((a): a is SyncAction => !!a)
      .sort(byCreatedAt)
  }

  async removeSyncAction(id: string): Promise<void> {
    await this.execute(SQL.deleteAction, [text(id)])
  }

  private async readSetting(key: string): Promise<string | undefined> {
    const row = (await this.select(SQL.setting, [key]))[0]
    return row && typeof row.value === 'string' ? row.value : undefined
  }

  private async writeSettings(settings: LocalWritingSettings): Promise<void> {
    await this.execute(SQL.writeSetting, ['localWritingSettings', JSON.stringify(settings)])
    await this.execute(SQL.writeSetting, ['syncMode', settings.syncMode])
  }

  async getSyncMode(): Promise<SyncMode> {
    return normalizeSyncMode(await this.readSetting('syncMode'))
  }

  async getLocalWritingSettings(): Promise<LocalWritingSettings> {
    const [mode, raw] = [await this.readSetting('syncMode'), await this.readSetting('localWritingSettings')]
    let stored: unknown = null
    try {
      stored = raw === undefined ? null : JSON.parse(raw)
    } catch {
      stored = null
    }
    const settings = normalizeSettings(stored)
    if (mode === 'local_only') settings.syncMode = 'local_only'
    return settings
  }

  async setSyncMode(mode: string): Promise<LocalWritingSettings> {
    const current = await this.getLocalWritingSettings()
    const settings = normalizeSettings({ ...current, syncMode: normalizeSyncMode(mode) })
    await this.writeSettings(settings)
    return settings
  }

  async setLocalWritingSettings(partial: Partial<LocalWritingSettings>): Promise<LocalWritingSettings> {
    const current = await this.getLocalWritingSettings()
    const settings = normalizeSettings({ ...current, ...(partial && typeof partial === 'object' ? partial : {}) })
    await this.writeSettings(settings)
    return settings
  }

  async listLocalChaptersForBackup(userId?: string | number, bookId?: string | number): Promise<ChapterRecord[]> {
    const rows = await this.select(SQL.allChapters, [])
    return rows
      .map((row) => parsePayload<ChapterRecord>(row))
      .filter((r): r is ChapterRecord => !!r && matchesAuthorBook(r, userId, bookId) && needsBackup(r))
  }

  async markChapterBackedUp(userId: string | number, bookId: string | number, chapterId: number | string, time?: number) {
    const key = storageKeyOf(text(userId), text(bookId), chapterIdOf(chapterId))
    return this.exclusive(key, async () => {
      const stored = await this.readChapter(key)
      if (!stored) return null
      const record = { ...stored, lastBackedUpAt: num(time) || Date.now() }
      await this.writeChapter(record)
      return record
    })
  }
}
