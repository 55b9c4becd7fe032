// The chapter sync engine: brings locally stored drafts to the writing service, one
// job at a time per chapter, and keeps whatever cannot go out in the outbox.
import { sameContent, sameText, sameTitle } from './compare'
import { SAVE_CONTENT_ACTION, syncActionIdOf } from './keys'
import { chapterSlot, syncedRecord } from './common'
import { jsonTextOf } from './jsonText'
import { jsonCopy, normalizeChapterRecord, num, text } from './normalize'
import type { ChapterCopyData, SaveContentBody, SaveContentsItem, SyncApi } from './syncApi'
import type {
  ChapterDraft,
  ChapterRecord,
  ChapterStore,
  ConflictRecord,
  RemoteCopy,
  SyncAction,
  SyncMode,
  SyncResult,
  SyncStatus,
} from './types'

/** Retry delays by retry count; a count beyond the table uses its last step. */
export const RETRY_DELAYS = [5000, 30000, 120000] as const

export function retryDelay(retryCount: number): number {
  const index = Math.min(Math.max(0, Math.trunc(num(retryCount))), RETRY_DELAYS.length - 1)
  return RETRY_DELAYS[index]
}

const VERSION_REFUSAL_TEXTS = ['其他设备更新', '当前版本', '版本冲突']
// The request layer replaces transport texts with its own Chinese messages; those mean
// the same network failures.
const NETWORK_TEXTS = ['Network Error', 'timeout', '网络错误', '请求超时']

// Failures come in every shape (the request layer's errors, transport errors, thrown texts).
// eslint-disable-next-line @typescript-eslint/no-explicit-any
function isObject(value: unknown): value is Record<string, any> {
  return typeof value === 'object' && value !== null
}

function messagesOf(error: unknown): string[] {
  if (!isObject(error)) return typeof error === 'string' ? [error] : []
  return [error.message, error.msg].filter((m): m is string => typeof m === 'string')
}

/** A save refused because the service holds a newer version. */
export function isVersionRefusal(error: unknown): boolean {
  if (!isObject(error)) return false
  if (error.statusCode === 409 || error.status === 409 || error.response?.status === 409) return true
  if (String(error.code ?? '') === '409') return true
  return messagesOf(error).some((m) => VERSION_REFUSAL_TEXTS.some((t) => m.includes(t)))
}

/** A failure of the network rather than a refusal by the service. */
export function isNetworkFailure(error: unknown): boolean {
  const code = isObject(error) ? String(error.code ?? '') : ''
  if (code.includes('ECONNABORTED') || code === 'ERR_NETWORK') return true
  return messagesOf(error).some((m) => NETWORK_TEXTS.some((t) => m.toLowerCase().includes(t.toLowerCase())))
}

export interface RefusalBody {
  remote: { title?: string; textContent?: string; contentJson?: unknown; wordCount?: number; updateTime?: string }
  currentVersion?: number
}

/** The service's copy carried by a version refusal, wherever the failure keeps it. */
export function refusalBody(error: unknown): RefusalBody | null {
  if (!isObject(error)) return null
  const candidates = [error.data, error.data?.data, error.response?.data?.data, error.response?.data]
  for (const candidate of candidates) {
    if (isObject(candidate) && isObject(candidate.remote)) return candidate as RefusalBody
  }
  return null
}

export interface SyncOptions {
  force?: boolean
  runPostProcess?: boolean
  historySource?: string
  /** The sync mode, when the caller has just read it (a flush reads it once for every chapter). */
  syncMode?: SyncMode
}

/** Chapters a flush sends at the same time, each in its own call (a service without batch saves). */
export const FLUSH_CONCURRENCY = 6
/** Chapters one batch call of a flush carries at most, and about how many characters of text. */
export const FLUSH_BATCH_SIZE = 100
export const FLUSH_BATCH_CHARS = 1_000_000
/** Batch calls of a flush on their way at once. */
export const FLUSH_BATCHES_IN_FLIGHT = 2

/** The due actions cut into batches, in order: by count, and by the characters of their text. */
export function flushBatches(due: SyncAction[]): SyncAction[][] {
  const batches: SyncAction[][] = []
  let current: SyncAction[] = []
  let chars = 0
  for (const action of due) {
    const size = text(action.payload?.textContent).length + text(action.payload?.title).length
    if (current.length && (current.length >= FLUSH_BATCH_SIZE || chars + size > FLUSH_BATCH_CHARS)) {
      batches.push(current)
      current = []
      chars = 0
    }
    current.push(action)
    chars += size
  }
  if (current.length) batches.push(current)
  return batches
}

interface Flush {
  syncMode: SyncMode
  /** Called with the result of each chapter. */
  done: (action: SyncAction, result: SyncResult) => void
  /** Syncs one action's chapter on its own. */
  alone: (action: SyncAction) => Promise<void>
}

interface BatchMember {
  action: SyncAction
  given: ChapterIdentity
  /** The chapter's job in its chain: waits for the batch's decision, then carries it out. */
  job: Promise<SyncResult>
  /** Settles once the job runs (every earlier job of the chapter has settled). */
  inChain: Promise<void>
  /** The rest of the chapter's sync, run as its job; the first decision counts. */
  decide: (next: () => Promise<SyncResult>) => void
  /** What is sent (once the records are read). */
  draft: ChapterRecord | null
  body: SaveContentBody | null
}

export interface FlushOptions {
  skip?: (action: SyncAction) => boolean
  onSynced?: (action: SyncAction, remoteVersion: number) => void
}

export interface ChapterIdentity {
  userId: string | number
  bookId: string | number
  chapterId: number | string
}

export type OpenState = 'conflict' | 'local_only' | 'local_saved' | 'synced'

export interface OpenedChapter {
  /** Which copy is shown. */
  source: 'local' | 'remote'
  title: string
  textContent: string
  contentJson: unknown | null
  summary: string
  /** The version the editor's next save is based on. */
  currentVersion: number
  base: { title: string; textContent: string; contentJson: unknown | null }
  state: OpenState
  /** The local record behind what is shown, after any re-base; null when nothing was stored. */
  record: ChapterRecord | null
  remote: ChapterCopyData | null
  /** A conflict to show in the conflict dialog. */
  conflict: ConflictRecord | null
  /** The background sync started for a dirty draft, if any. */
  backgroundSync: Promise<SyncResult> | null
}

export interface SendEverythingOptions {
  /** The open chapter, when one is open and loaded. */
  openChapter?: ChapterIdentity | null
  /** The editor's forced save of the open chapter; answers whether it worked and the save state. */
  saveOpenChapter?: () => Promise<{ ok: boolean; state?: string }>
  /** Whether the conflict dialog is open (checked after a failed save). */
  conflictOpen?: () => boolean
  onConflict?: (conflict: ConflictRecord) => void
}

export interface SyncEngineOptions {
  /** Whether the system reports a network; the browser's `navigator.onLine` by default. */
  online?: () => boolean
  log?: (message: string, error?: unknown) => void
}

function defaultOnline(): boolean {
  const nav = (globalThis as { navigator?: { onLine?: boolean } }).navigator
  return nav?.onLine !== false
}

/** A document's JSON text as a copy of it would give it ("null" when it cannot be serialised). */
function documentText(value: unknown): string {
  try {
    return jsonTextOf(value ?? null)
  } catch {
    return 'null'
  }
}

/** Whether a stored record still holds exactly the text of `other` (title, body and document). */
export function holdsSameText(record: Pick<ChapterRecord, 'title' | 'textContent' | 'contentJson'>, other: ChapterDraft): boolean {
  return (
    record.title === text(other.title) &&
    record.textContent === text(other.textContent) &&
    documentText(record.contentJson) === documentText(other.contentJson)
  )
}

/** The version an accepted save answers (the one it was sent with when the answer has none). */
function acceptedVersion(data: { contentVersion?: unknown } | null | undefined, expectedVersion: number): number {
  const version = data?.contentVersion
  return version !== undefined && version !== null && Number.isFinite(Number(version)) ? Number(version) : expectedVersion
}

/**
 * The stored record once `sent` was taken by the service at `version`: synced when it still holds
 * the sent text; else (typed on while the push was on its way) still dirty, based on the sent text.
 */
function pushedRecord(stored: ChapterRecord | null, sent: ChapterRecord, version: number, now: number): ChapterDraft | null {
  if (!stored) return null
  if (holdsSameText(stored, sent)) return syncedRecord(stored, version, now)
  return {
    ...stored,
    remoteVersion: version,
    baseRemoteVersion: version,
    baseTitle: sent.title,
    baseTextContent: sent.textContent,
    baseContentJson: jsonCopy(sent.contentJson),
    dirty: true,
    lastSyncedAt: now,
  }
}

/**
 * What a sync of a dirty chapter sends: the stored record when it is newer than the draft it was
 * asked to send, or holds that very text (a push of the chapter in between may have moved its
 * base on, keeping the time of the save: the draft's older base would be refused as a conflict).
 */
function storedGoes(stored: ChapterRecord, given: ChapterDraft): boolean {
  return num(stored.updatedAt) > num(given.updatedAt) || holdsSameText(stored, given)
}

/** A refused item of a batch save, shaped like the request layer's error for the same refusal. */
function itemError(item: SaveContentsItem): Error & { code: unknown; msg: string; data: unknown } {
  const msg = typeof item.msg === 'string' && item.msg ? item.msg : `保存失败（${String(item.code)}）`
  return Object.assign(new Error(msg), { code: item.code, msg, data: item.data ?? null })
}

export class ChapterSyncEngine {
  private readonly chains = new Map<string, Promise<unknown>>()
  private sending: Promise<SyncResult | undefined> | null = null
  private readonly online: () => boolean
  private readonly log: (message: string, error?: unknown) => void

  constructor(
    readonly store: ChapterStore,
    readonly api: SyncApi,
    options: SyncEngineOptions = {},
  ) {
    this.online = options.online ?? defaultOnline
    this.log = options.log ?? ((message, error) => console.warn(message, error))
  }

  getSyncMode(): Promise<SyncMode> {
    return this.store.getSyncMode()
  }

  setSyncMode(mode: SyncMode) {
    return this.store.setSyncMode(mode)
  }

  async isRemoteReachable(): Promise<boolean> {
    if (!this.online()) return false
    try {
      await this.api.ping()
      return true
    } catch {
      return false
    }
  }

  buildSyncAction(draft: ChapterDraft): SyncAction {
    const payload = normalizeChapterRecord(draft)
    const now = Date.now()
    return {
      id: syncActionIdOf(payload.userId, payload.bookId, payload.chapterId),
      userId: payload.userId,
      bookId: payload.bookId,
      entityType: 'chapter',
      entityId: payload.chapterId,
      action: SAVE_CONTENT_ACTION,
      payload,
      baseVersion: payload.remoteVersion || payload.baseRemoteVersion || 0,
      status: 'pending',
      retryCount: 0,
      createdAt: now,
      updatedAt: now,
    }
  }

  async enqueueChapter(draft: ChapterDraft, status: SyncStatus = 'pending', retryCount = 0): Promise<SyncAction> {
    const action = this.buildSyncAction(draft)
    action.status = status
    action.retryCount = retryCount
    if (status === 'failed') action.nextRetryAt = action.createdAt + retryDelay(retryCount)
    return this.store.enqueueSync(action)
  }

  /** Runs the sync after every earlier job of the same chapter has settled. */
  syncChapter(draft: ChapterDraft, options: SyncOptions = {}): Promise<SyncResult> {
    let identity: ChapterIdentity
    try {
      identity = normalizeChapterRecord(draft)
    } catch (error) {
      return Promise.reject(error)
    }
    return this.runExclusive(identity, () => this.syncChapterNow(draft, options))
  }

  /**
   * Runs `work` as a job of the chapter's chain: after every earlier job of that chapter has
   * settled, and before any later one starts. Opening a chapter and resolving its conflict run
   * this way, so that no sync of the chapter reads or writes its record in the middle of them.
   */
  runExclusive<T>(identity: ChapterIdentity, work: () => Promise<T>): Promise<T> {
    const key = syncActionIdOf(text(identity.userId), text(identity.bookId), num(identity.chapterId))
    const previous = this.chains.get(key)
    const job = (previous ? previous.catch(() => undefined) : Promise.resolve()).then(work)
    this.chains.set(key, job)
    job
      .finally(() => {
        if (this.chains.get(key) === job) this.chains.delete(key)
      })
      .catch(() => undefined)
    return job
  }

  /**
   * A conflict record is live only while its chapter record is marked in conflict. One left
   * behind by a resolution whose save went out later (or by a run that stopped half-way through
   * a resolution) is removed once the chapter is in step with the service.
   */
  private async clearLeftoverConflict(record: ChapterRecord | null): Promise<void> {
    if (!record || record.conflict || record.dirty) return
    if (await this.store.getConflict(record.userId, record.bookId, record.chapterId)) {
      await this.store.clearConflict(record.userId, record.bookId, record.chapterId)
    }
  }

  /** Whether a job of this chapter is running or waiting. */
  isSyncing(identity: ChapterIdentity): boolean {
    return this.chains.has(syncActionIdOf(text(identity.userId), text(identity.bookId), num(identity.chapterId)))
  }

  async resolveSyncDraft(draft: ChapterDraft): Promise<{ draft: ChapterRecord } | { synced: number }> {
    const given = normalizeChapterRecord(draft)
    const stored = await this.store.getChapterByIdentity(given.userId, given.bookId, given.chapterId)
    if (!stored || stored.conflict) return { draft: given }
    if (!stored.dirty && !stored.localOnly) {
      await this.store.removeSyncAction(syncActionIdOf(given.userId, given.bookId, given.chapterId))
      await this.clearLeftoverConflict(stored)
      return { synced: num(stored.remoteVersion) || num(stored.baseRemoteVersion) || 0 }
    }
    return { draft: storedGoes(stored, draft) ? normalizeChapterRecord(stored) : given }
  }

  async syncChapterNow(input: ChapterDraft, options: SyncOptions = {}): Promise<SyncResult> {
    const resolved = await this.resolveSyncDraft(input)
    if ('synced' in resolved) return { state: 'synced', remoteVersion: resolved.synced }
    const draft = resolved.draft

    if (!options.force && (options.syncMode ?? (await this.store.getSyncMode())) === 'local_only') {
      await this.enqueueChapter(draft, 'pending', 0)
      return { state: 'local_only' }
    }
    // No ping before the push: the push itself tells whether the service answers (a flush pings
    // once before all of its chapters).
    if (!this.online()) {
      await this.enqueueChapter(draft, 'pending', 0)
      return { state: 'offline' }
    }

    try {
      const version = await this.pushDraftToRemote(draft, options)
      return await this.finishPush(draft, version)
    } catch (error) {
      return this.afterFailedPush(draft, error, options)
    }
  }

  /** A push that failed: queued again, or, when refused for its version, re-based or a conflict. */
  private async afterFailedPush(draft: ChapterRecord, error: unknown, options: SyncOptions): Promise<SyncResult> {
    if (!isVersionRefusal(error)) return this.queueAfterFailure(draft, error)
    const copy = await this.resolveRemoteSnapshot(draft, error)
    // The service already holds this very text: a save whose reply was lost after the service
    // had taken it, or the same words sent from another device. Nothing is left to send.
    if (sameContent(draft, copy)) return await this.finishPush(draft, copy.remoteVersion)
    if (!this.isRemoteSameAsDraftBase(draft, copy)) {
      return { state: 'conflict', conflict: await this.createConflict(draft, error, copy) }
    }
    const rebased = await this.storeRebased(draft, copy)
    try {
      const version = await this.pushDraftToRemote(rebased, options)
      return await this.finishPush(rebased, version)
    } catch (second) {
      if (isVersionRefusal(second)) {
        const latest = await this.resolveRemoteSnapshot(rebased, second)
        return { state: 'conflict', conflict: await this.createConflict(rebased, second, latest) }
      }
      return this.queueAfterFailure(rebased, second)
    }
  }

  /**
   * Writes the re-based draft. Text typed into the record since the draft was read stays: only
   * the base moves, and what is stored then is what goes out.
   */
  private async storeRebased(draft: ChapterRecord, copy: RemoteCopy): Promise<ChapterRecord> {
    const rebased = this.rebaseDraftToRemote(draft, copy)
    const written = await this.store.updateChapter(draft.userId, draft.bookId, draft.chapterId, (stored) =>
      stored && !holdsSameText(stored, draft) && stored.dirty ? { ...this.rebaseDraftToRemote(stored, copy) } : rebased,
    )
    return written ?? normalizeChapterRecord(rebased)
  }

  private async queueAfterFailure(draft: ChapterRecord, error: unknown): Promise<SyncResult> {
    const network = isNetworkFailure(error)
    // A push that did not get through: when the service does not answer a ping either, it is
    // out of reach (offline, nothing was tried); else the push was cut off and counts as a try.
    if (network && !(await this.isRemoteReachable())) {
      await this.enqueueChapter(draft, 'pending', 0)
      return { state: 'offline' }
    }
    this.log(`[sync] chapter ${draft.chapterId} not sent${network ? ' (network)' : ''}`, error)
    await this.enqueueChapter(draft, network ? 'pending' : 'failed', 1)
    return { state: network ? 'pending' : 'error' }
  }

  /** Sends the draft with the version it is based on; answers the service's new version. */
  async pushDraftToRemote(draft: ChapterRecord, options: SyncOptions = {}): Promise<number> {
    const body = this.saveBody(draft, options)
    const reply = await this.api.saveContent(body)
    return acceptedVersion(reply?.data, body.expectedVersion)
  }

  private saveBody(draft: ChapterRecord, options: SyncOptions): SaveContentBody {
    const expectedVersion = num(draft.remoteVersion) || num(draft.baseRemoteVersion) || 0
    const body: SaveContentBody = {
      id: draft.chapterId,
      title: text(draft.title),
      contentJson: jsonCopy(draft.contentJson),
      textContent: text(draft.textContent),
      expectedVersion,
      runPostProcess: Boolean(options.runPostProcess),
    }
    if (options.historySource !== undefined && options.historySource !== null) body.historySource = options.historySource
    return body
  }

  /**
   * Records a successful push. When the author kept typing while the push was on its way,
   * the stored record is newer than what was sent: it then stays dirty, based on the sent
   * text at the new version, and waits in the outbox, so the newer text is never marked
   * as already held by the service.
   */
  private async finishPush(sent: ChapterRecord, version: number): Promise<SyncResult> {
    const actionId = syncActionIdOf(sent.userId, sent.bookId, sent.chapterId)
    const now = Date.now()
    // Read and written in one step: a local save landing in between would otherwise be marked
    // as held by the service, or be overwritten.
    const record = await this.store.updateChapter(sent.userId, sent.bookId, sent.chapterId, (stored) =>
      pushedRecord(stored, sent, version, now),
    )
    if (record?.dirty) {
      await this.enqueueChapter(record, 'pending', 0)
      return { state: 'synced', remoteVersion: version }
    }
    await this.store.removeSyncAction(actionId)
    await this.clearLeftoverConflict(record)
    return { state: 'synced', remoteVersion: version }
  }

  /** The service's copy: from the refusal when it carries one, else fetched. */
  async resolveRemoteSnapshot(draft: ChapterRecord, failure: unknown): Promise<RemoteCopy> {
    const body = refusalBody(failure)
    let source: ChapterCopyData
    let version: number
    if (body) {
      source = body.remote as ChapterCopyData
      version = num(body.currentVersion)
    } else {
      const reply = await this.api.chapterDetail(draft.chapterId)
      source = (reply?.data ?? {}) as ChapterCopyData
      version = num(source.contentVersion)
    }
    return {
      userId: draft.userId,
      bookId: draft.bookId,
      chapterId: draft.chapterId,
      title: text(source.title),
      textContent: text(source.textContent),
      contentJson: jsonCopy(source.contentJson),
      remoteVersion: version,
      wordCount: num(source.wordCount),
      updateTime: text(source.updateTime),
      savedAt: Date.now(),
    }
  }

  /** The service only moved its version: its text is still the one the draft started from. */
  isRemoteSameAsDraftBase(draft: ChapterRecord, copy: RemoteCopy): boolean {
    return sameTitle(draft.baseTitle, copy.title) && sameText(draft.baseTextContent, copy.textContent)
  }

  rebaseDraftToRemote(draft: ChapterRecord, copy: RemoteCopy): ChapterRecord {
    return {
      ...draft,
      remoteVersion: copy.remoteVersion,
      baseRemoteVersion: copy.remoteVersion,
      baseTitle: copy.title,
      baseTextContent: copy.textContent,
      baseContentJson: jsonCopy(copy.contentJson),
      dirty: true,
      conflict: false,
      localOnly: false,
      updatedAt: Date.now(),
    }
  }

  async createConflict(draft: ChapterRecord, _failure: unknown, copy: RemoteCopy): Promise<ConflictRecord> {
    await this.store.saveRemoteSnapshot(copy)
    // Text typed while the refused save was on its way is in the record by now: the conflict
    // shows (and its choices start from) the newest local text.
    const stored = await this.store.getChapterByIdentity(draft.userId, draft.bookId, draft.chapterId)
    const local = stored && stored.dirty && !holdsSameText(stored, draft) && num(stored.updatedAt) >= num(draft.updatedAt) ? stored : draft
    return this.store.markConflict({
      userId: draft.userId,
      bookId: draft.bookId,
      chapterId: draft.chapterId,
      local: { ...local, conflict: true, dirty: true },
      remote: copy,
      baseRemoteVersion: num(draft.baseRemoteVersion) || num(draft.remoteVersion) || 0,
      createdAt: Date.now(),
    })
  }

  /**
   * Sends the due outbox actions, oldest first. One ping tells first whether the service can be
   * reached at all, and the sync mode is read once. With a service that takes batch saves the
   * chapters go in batches (FLUSH_BATCH_SIZE chapters, FLUSH_BATCH_CHARS characters at most; up to
   * FLUSH_BATCHES_IN_FLIGHT batches on their way), else FLUSH_CONCURRENCY chapters at a time, each
   * in its own call. Either way each chapter's jobs run one after another, and a conflict in one
   * chapter does not hold back the others: the first one met is answered once all are done.
   */
  async flushPending(options: FlushOptions = {}): Promise<SyncResult | undefined> {
    const due = (await this.store.listPendingSync()).filter(
      (action) => action.entityType === 'chapter' && action.action === SAVE_CONTENT_ACTION && !options.skip?.(action),
    )
    if (!due.length || !(await this.isRemoteReachable())) return undefined
    const syncMode = await this.store.getSyncMode()
    let conflict: SyncResult | undefined
    const flush: Flush = {
      syncMode,
      done: (action, result) => {
        if (result.state === 'synced') options.onSynced?.(action, num(result.remoteVersion))
        if (result.state === 'conflict') conflict ??= result
      },
      alone: async (action) => {
        let result: SyncResult
        try {
          result = await this.syncChapter(action.payload, { syncMode })
        } catch (error) {
          // The action stays queued; one broken chapter must not hold back the others.
          this.log(`[sync] flushing ${action.id} failed`, error)
          return
        }
        flush.done(action, result)
      },
    }
    const batched = this.api.saveContents !== undefined && syncMode !== 'local_only' && this.online()
    const groups = batched ? flushBatches(due) : due.map((action) => [action])
    const width = batched ? FLUSH_BATCHES_IN_FLIGHT : FLUSH_CONCURRENCY
    let next = 0
    const worker = async () => {
      while (next < groups.length) {
        const group = groups[next++]!
        await (batched ? this.flushBatch(group, flush) : flush.alone(group[0]!))
      }
    }
    await Promise.all(Array.from({ length: Math.min(width, groups.length) }, worker))
    return conflict
  }

  /**
   * Sends a batch of outbox actions in one call. Each chapter of the batch takes its place in its
   * own chapter's chain first (a chapter with a job running or waiting goes alone, after it); the
   * records are read in one step, the answers of the accepted saves are recorded in one step, and
   * what is left for a chapter (a refusal, a record that moved on) is then done for it alone, as
   * a single sync would. When the batch call itself fails, each chapter is sent alone (or, with
   * the service out of reach, left queued).
   */
  private async flushBatch(actions: SyncAction[], flush: Flush): Promise<void> {
    const members: BatchMember[] = []
    const alone: SyncAction[] = []
    for (const action of actions) {
      let given: ChapterIdentity
      try {
        given = chapterSlot(action.payload).identity
      } catch {
        alone.push(action)
        continue
      }
      if (this.isSyncing(given)) {
        alone.push(action)
        continue
      }
      let entered!: () => void
      let decide!: (next: () => Promise<SyncResult>) => void
      const inChain = new Promise<void>((resolve) => (entered = resolve))
      const decided = new Promise<() => Promise<SyncResult>>((resolve) => (decide = resolve))
      const job = this.runExclusive(given, async () => {
        entered()
        return (await decided)()
      })
      members.push({ action, given, job, inChain, decide, draft: null, body: null })
    }
    const solo = Promise.all(alone.map((action) => flush.alone(action)))
    if (members.length) {
      await Promise.all(members.map((m) => m.inChain))
      try {
        await this.sendBatch(members, flush.syncMode)
      } catch (error) {
        this.log('[sync] batch flush failed; its chapters are sent one by one', error)
      } finally {
        // Whatever the batch left undecided (a failure of the store on the way) is synced alone.
        for (const m of members) m.decide(() => this.syncChapterNow(m.action.payload, { syncMode: flush.syncMode }))
      }
      await Promise.all(
        members.map(async (m) => {
          let result: SyncResult
          try {
            result = await m.job
          } catch (error) {
            this.log(`[sync] flushing ${m.action.id} failed`, error)
            return
          }
          flush.done(m.action, result)
        }),
      )
    }
    await solo
  }

  /** The batch call and its bookkeeping; decides every member it can (see flushBatch). */
  private async sendBatch(members: BatchMember[], syncMode: SyncMode): Promise<void> {
    const options: SyncOptions = { syncMode }
    const stored = await this.store.getChapters(members.map((m) => m.given))
    const sending: BatchMember[] = []
    members.forEach((m, i) => {
      const record = stored[i] ?? null
      // As resolveSyncDraft: a record the service already holds has nothing to send (the single
      // sync removes its action); else the newer of the queued draft and the stored record goes.
      if (record && !record.conflict && !record.dirty && !record.localOnly) {
        m.decide(() => this.syncChapterNow(m.action.payload, options))
        return
      }
      m.draft = normalizeChapterRecord(record && !record.conflict && storedGoes(record, m.action.payload) ? record : m.action.payload)
      m.body = this.saveBody(m.draft, options)
      sending.push(m)
    })
    if (!sending.length) return
    let results: SaveContentsItem[]
    try {
      const reply = await this.api.saveContents!(sending.map((m) => m.body!))
      const answered = reply?.data?.results
      if (!Array.isArray(answered) || answered.length !== sending.length || answered.some((r, i) => num(r?.id) !== sending[i]!.body!.id)) {
        throw new Error('批量保存的答复无效')
      }
      results = answered
    } catch (error) {
      const offline = isNetworkFailure(error) && !(await this.isRemoteReachable())
      if (!offline) this.log('[sync] batch save failed; its chapters are sent one by one', error)
      for (const m of sending) {
        m.decide(
          offline
            ? async () => {
                await this.enqueueChapter(m.draft!, 'pending', 0)
                return { state: 'offline' }
              }
            : () => this.syncChapterNow(m.action.payload, options),
        )
      }
      return
    }
    const accepted: Array<{ m: BatchMember; version: number }> = []
    results.forEach((item, i) => {
      const m = sending[i]!
      if (num(item.code) === 200) accepted.push({ m, version: acceptedVersion(item.data as { contentVersion?: unknown }, m.body!.expectedVersion) })
      else m.decide(() => this.afterFailedPush(m.draft!, itemError(item), options))
    })
    if (!accepted.length) return
    const now = Date.now()
    const records = await this.store.settleChapters(
      accepted.map(({ m, version }) => ({ ...m.given, change: (stored) => pushedRecord(stored, m.draft!, version, now) })),
    )
    accepted.forEach(({ m, version }, i) => {
      const record = records[i]
      const synced: SyncResult = { state: 'synced', remoteVersion: version }
      // Typed on while the batch was on its way: the newer text waits in the outbox.
      m.decide(record?.dirty ? async () => (await this.enqueueChapter(record, 'pending', 0), synced) : async () => synced)
    })
  }

  /**
   * "同步": the open chapter as a forced save, then the rest of the outbox. Never runs twice
   * at once; a second call while one runs joins it.
   */
  sendEverything(options: SendEverythingOptions = {}): Promise<SyncResult | undefined> {
    if (!this.sending) {
      this.sending = this.sendEverythingNow(options).finally(() => {
        this.sending = null
      })
    }
    return this.sending
  }

  get sendingEverything(): boolean {
    return this.sending !== null
  }

  private async sendEverythingNow(options: SendEverythingOptions): Promise<SyncResult | undefined> {
    const open = options.openChapter ?? null
    if (open && options.saveOpenChapter) {
      let saved: { ok: boolean; state?: string }
      try {
        saved = await options.saveOpenChapter()
      } catch (error) {
        this.log('[sync] saving the open chapter failed', error)
        saved = { ok: false }
      }
      if (!saved.ok && options.conflictOpen?.()) return undefined
      if (saved.ok && saved.state === 'synced') {
        await this.store.removeSyncAction(syncActionIdOf(text(open.userId), text(open.bookId), num(open.chapterId)))
      }
    }
    const skip = open
      ? (action: SyncAction) =>
          action.userId === text(open.userId) && action.bookId === text(open.bookId) && num(action.entityId) === num(open.chapterId)
      : undefined
    const result = await this.flushPending({ skip })
    if (result?.state === 'conflict' && result.conflict) options.onConflict?.(result.conflict)
    return result
  }

  /**
   * Decides what the editor shows when a chapter opens: the local draft or the service's
   * copy, re-basing or raising a conflict as needed. Fails when the service's copy is
   * needed and cannot be fetched. Runs as a job of the chapter's chain.
   */
  openChapter(identity: ChapterIdentity): Promise<OpenedChapter> {
    return this.runExclusive(identity, () => this.openChapterNow(identity))
  }

  private async openChapterNow(identity: ChapterIdentity): Promise<OpenedChapter> {
    const userId = text(identity.userId)
    const bookId = text(identity.bookId)
    const chapterId = num(identity.chapterId)
    const local = await this.store.getChapterByIdentity(userId, bookId, chapterId)
    const mode = await this.store.getSyncMode()

    if (mode === 'local_only' && local) {
      return {
        source: 'local',
        title: local.title,
        textContent: local.textContent,
        contentJson: local.contentJson,
        summary: '',
        currentVersion: num(local.remoteVersion) || num(local.baseRemoteVersion),
        base: { title: local.baseTitle, textContent: local.baseTextContent, contentJson: local.baseContentJson },
        state: 'local_only',
        record: local,
        remote: null,
        conflict: local.conflict ? await this.store.getConflict(userId, bookId, chapterId) : null,
        backgroundSync: null,
      }
    }

    const reply = await this.api.chapterDetail(chapterId)
    const remote: ChapterCopyData = (reply?.data ?? {}) as ChapterCopyData
    const V = num(remote.contentVersion)
    const remoteCopy = { title: text(remote.title), textContent: text(remote.textContent) }
    const showLocal = (record: ChapterRecord, state: OpenState, conflict: ConflictRecord | null, background: Promise<SyncResult> | null): OpenedChapter => ({
      source: 'local',
      title: record.title || remoteCopy.title,
      textContent: record.textContent,
      contentJson: record.contentJson,
      summary: text(remote.summary),
      // While a conflict waits for the author's choice, the editor stays on the version its text
      // was based on: its saves are refused (and bring the dialog back) instead of overwriting
      // the service's text unasked.
      currentVersion: state === 'conflict' ? num(record.remoteVersion) || num(record.baseRemoteVersion) : V,
      base: {
        title: record.baseTitle || remoteCopy.title,
        textContent: record.baseTextContent || remoteCopy.textContent,
        contentJson: record.baseContentJson ?? jsonCopy(remote.contentJson),
      },
      state: mode === 'local_only' && state !== 'conflict' ? 'local_only' : state,
      record,
      remote,
      conflict,
      backgroundSync: background,
    })

    if (local?.conflict) {
      const conflict = await this.store.getConflict(userId, bookId, chapterId)
      return showLocal(local, 'conflict', conflict, null)
    }

    if (local?.dirty) {
      const moved = (num(local.remoteVersion) || num(local.baseRemoteVersion)) !== V
      const same = sameContent(local, remoteCopy)
      const baseSame = sameContent({ title: local.baseTitle, textContent: local.baseTextContent }, remoteCopy)
      if (moved && !same && !baseSame) {
        const copy: RemoteCopy = {
          userId,
          bookId,
          chapterId,
          title: remoteCopy.title,
          textContent: remoteCopy.textContent,
          contentJson: jsonCopy(remote.contentJson),
          remoteVersion: V,
          wordCount: num(remote.wordCount),
          updateTime: text(remote.updateTime),
          savedAt: Date.now(),
        }
        const conflict = await this.createConflict(local, null, copy)
        const flagged = (await this.store.getChapterByIdentity(userId, bookId, chapterId)) ?? local
        return showLocal(flagged, 'conflict', conflict, null)
      }
      let shown = local
      if (moved) {
        const now = Date.now()
        // Only the base moves; the stored text is kept whatever it is by now.
        shown =
          (await this.store.updateChapter(userId, bookId, chapterId, (stored) => {
            const record = stored ?? local
            const alike = sameContent(record, remoteCopy)
            const rebased: ChapterDraft = {
              ...record,
              remoteVersion: V,
              baseRemoteVersion: V,
              baseTitle: remoteCopy.title,
              baseTextContent: remoteCopy.textContent,
              baseContentJson: jsonCopy(remote.contentJson),
              conflict: false,
              localOnly: false,
              dirty: !alike,
              updatedAt: now,
            }
            if (alike) rebased.lastSyncedAt = now
            return rebased
          })) ?? local
      } else if (same) {
        // The service holds this very text at the version the record is based on: the record is
        // in step (left dirty, nothing would ever send it, since the editor finds nothing changed).
        shown =
          (await this.store.updateChapter(userId, bookId, chapterId, (stored) =>
            stored && stored.dirty && !stored.conflict && sameContent(stored, remoteCopy) ? syncedRecord(stored, V) : null,
          )) ?? local
      }
      if (!shown.dirty) await this.store.removeSyncAction(syncActionIdOf(userId, bookId, chapterId))
      const inStep = moved ? !shown.dirty : same
      await this.clearLeftoverConflict(shown)
      const background = inStep ? null : this.syncChapter(shown, { runPostProcess: false })
      background?.catch((error) => this.log('[sync] background sync at opening failed', error))
      return showLocal(shown, inStep ? 'synced' : 'local_saved', null, background)
    }

    let record = local
    if (!local || num(local.remoteVersion) !== V) {
      const now = Date.now()
      const fromService: ChapterDraft = {
        userId,
        bookId,
        chapterId,
        title: remoteCopy.title,
        textContent: remoteCopy.textContent,
        contentJson: jsonCopy(remote.contentJson),
        remoteVersion: V,
        baseRemoteVersion: V,
        baseTitle: remoteCopy.title,
        baseTextContent: remoteCopy.textContent,
        baseContentJson: jsonCopy(remote.contentJson),
        dirty: false,
        conflict: false,
        localOnly: false,
        updatedAt: now,
        lastSyncedAt: now,
      }
      // A clean record holds nothing the service lacks; one that gained changes meanwhile stays.
      record = await this.store.updateChapter(userId, bookId, chapterId, (stored) =>
        !stored || (!stored.dirty && !stored.conflict) ? fromService : null,
      )
    }
    await this.clearLeftoverConflict(record)
    return {
      source: 'remote',
      title: remoteCopy.title,
      textContent: remoteCopy.textContent,
      contentJson: jsonCopy(remote.contentJson),
      summary: text(remote.summary),
      currentVersion: V,
      base: { title: remoteCopy.title, textContent: remoteCopy.textContent, contentJson: jsonCopy(remote.contentJson) },
      state: mode === 'local_only' ? 'local_only' : 'synced',
      record,
      remote,
      conflict: null,
      backgroundSync: null,
    }
  }
}
