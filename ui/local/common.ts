// Pieces of the store's behaviour that both back ends share.
import { storageKeyOf, syncActionIdOf, versionIdOf } from './keys'
import { chapterIdOf, jsonCopy, normalizeChapterRecord, normalizeRemoteCopy, num, plainRecord, text } from './normalize'
import type {
  ChapterChange,
  ChapterDraft,
  ChapterKey,
  ChapterRecord,
  RemoteCopyInput,
  SyncAction,
  SyncActionInput,
  VersionInput,
  VersionRecord,
} from './types'

export const SNAPSHOT_REMARK = '云端快照'

/**
 * Record written by `saveChapterLocal`: counts `localVersion` on from the stored record's
 * (`storedLocalVersion`, 0 when there is none).
 */
export function nextLocalRecord(draft: ChapterDraft, storedLocalVersion: number, now = Date.now()): ChapterRecord {
  const record = normalizeChapterRecord(draft, now)
  const stored = num(storedLocalVersion)
  record.localVersion = (stored || record.localVersion) + 1
  return record
}

/** A record written over one marked in conflict keeps the mark when asked to. */
export function withKeptConflict(record: ChapterRecord, storedConflict: unknown, keep: boolean | undefined): ChapterRecord {
  if (keep && storedConflict) {
    record.conflict = true
    record.dirty = true
  }
  return record
}

/** What `updateChapter` writes: the change's draft, always for the chapter it was asked about. */
export function changedRecord(
  change: ChapterDraft,
  identity: { userId: string; bookId: string; chapterId: number },
  storedLocalVersion: number,
  now = Date.now(),
): ChapterRecord {
  return nextLocalRecord({ ...change, ...identity }, storedLocalVersion, now)
}

/** A chapter's identity as stored, its record's key and its outbox action's id. */
export function chapterSlot(chapter: ChapterKey) {
  const identity = { userId: text(chapter.userId), bookId: text(chapter.bookId), chapterId: chapterIdOf(chapter.chapterId) }
  return {
    identity,
    key: storageKeyOf(identity.userId, identity.bookId, identity.chapterId),
    actionId: syncActionIdOf(identity.userId, identity.bookId, identity.chapterId),
  }
}

/** The slots of a `settleChapters` call; a chapter named twice is refused before anything is read. */
export function settleSlots(changes: ChapterChange[]) {
  const slots = changes.map((change) => ({ ...chapterSlot(change), change: change.change }))
  if (new Set(slots.map((slot) => slot.key)).size !== slots.length) throw new Error('同一章节在一步中出现了不止一次')
  return slots
}

/** Whether `settleChapters` removes the chapter's outbox action (and, for a record, its conflict record). */
export function settledClean(record: ChapterRecord | null): boolean {
  return !record || (!record.dirty && !record.conflict)
}

/** The storage key of a draft, checked like the record itself. */
export function draftKey(draft: ChapterDraft): string {
  if (!draft || typeof draft !== 'object') throw new Error('章节记录无效')
  return storageKeyOf(text(draft.userId), text(draft.bookId), chapterIdOf(draft.chapterId))
}

export function buildVersion(input: VersionInput, now = Date.now()): VersionRecord {
  if (!input || typeof input !== 'object') throw new Error('版本记录无效')
  const userId = text(input.userId)
  const bookId = text(input.bookId)
  const chapterId = chapterIdOf(input.chapterId)
  const createdAt = num(input.createdAt) || now
  const source = input.source === 'remote' ? 'remote' : 'local'
  return plainRecord({
    ...(input as Record<string, unknown>),
    id: versionIdOf(userId, bookId, chapterId, source, createdAt),
    userId,
    bookId,
    chapterId,
    source,
    title: text(input.title),
    textContent: text(input.textContent),
    contentJson: jsonCopy(input.contentJson),
    remoteVersion: num(input.remoteVersion),
    remark: text(input.remark),
    createdAt,
  }) as VersionRecord
}

export function remoteSnapshotVersion(
  copy: RemoteCopyInput,
  now = Date.now(),
): VersionInput {
  const remote = normalizeRemoteCopy(copy, now)
  return {
    userId: remote.userId,
    bookId: remote.bookId,
    chapterId: remote.chapterId,
    source: 'remote',
    title: remote.title,
    textContent: remote.textContent,
    contentJson: remote.contentJson,
    remoteVersion: remote.remoteVersion,
    remark: SNAPSHOT_REMARK,
    createdAt: num(copy.savedAt) || now,
  }
}

/**
 * The record `markSynced` writes: the draft becomes its own base at the given version. It is no
 * longer a local-only draft either: the service holds it (a record left marked so would be sent
 * again at every sync, against a version that may have moved on).
 */
export function syncedRecord(record: ChapterRecord, version: number, now = Date.now()): ChapterRecord {
  return {
    ...record,
    remoteVersion: version,
    baseRemoteVersion: version,
    baseTitle: record.title,
    baseTextContent: record.textContent,
    baseContentJson: jsonCopy(record.contentJson),
    dirty: false,
    conflict: false,
    localOnly: false,
    lastSyncedAt: now,
    updatedAt: now,
  }
}

export function fillSyncAction(action: SyncActionInput, now = Date.now()): SyncAction {
  if (!action || typeof action !== 'object' || !text(action.id)) throw new Error('同步任务缺少 id')
  const filled = {
    ...action,
    id: text(action.id),
    status: action.status === 'failed' ? 'failed' : 'pending',
    retryCount: num(action.retryCount),
    createdAt: num(action.createdAt) || now,
    updatedAt: now,
  } as SyncAction
  const next = num(action.nextRetryAt)
  delete filled.nextRetryAt
  if (next) filled.nextRetryAt = next
  return plainRecord(filled)
}

export function isDue(action: Pick<SyncAction, 'status' | 'nextRetryAt'>, now = Date.now()): boolean {
  if (action.status !== 'pending' && action.status !== 'failed') return false
  return action.nextRetryAt === undefined || action.nextRetryAt === null || num(action.nextRetryAt) <= now
}

export function needsBackup(record: ChapterRecord): boolean {
  const backedUp = num(record.lastBackedUpAt)
  const changed = record.dirty || record.localOnly || record.conflict || num(record.updatedAt) > backedUp
  return changed && (!backedUp || num(record.updatedAt) > backedUp)
}

export function matchesAuthorBook(record: ChapterRecord, userId?: string | number, bookId?: string | number): boolean {
  const u = text(userId)
  const b = text(bookId)
  return (!u || record.userId === u) && (!b || record.bookId === b)
}

export function byCreatedAt<T extends { createdAt: number }>(a: T, b: T): number {
  return num(a.createdAt) - num(b.createdAt)
}

export { syncActionIdOf }
