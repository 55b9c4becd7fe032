// Records kept by the chapter store. Both back ends (the host database and the
// IndexedDB fallback) store exactly these shapes.
import type { SyncMode } from '@/core/windowEvents'
import type { SelfDestructMode, TypingEffect, TypingSound } from './writingChoices'

export type { SyncMode } from '@/core/windowEvents'

export interface ChapterFields {
  storageKey: string
  userId: string
  bookId: string
  chapterId: number
  title: string
  textContent: string
  contentJson: unknown | null
  localVersion: number
  remoteVersion: number
  baseRemoteVersion: number
  baseTitle: string
  baseTextContent: string
  baseContentJson: unknown | null
  dirty: boolean
  conflict: boolean
  localOnly: boolean
  updatedAt: number
  lastSyncedAt?: number
  lastBackedUpAt?: number
}

/** A stored chapter record; fields of other features pass through unchanged. */
export type ChapterRecord = ChapterFields & { [extra: string]: unknown }

/** What callers hand to the store: ids are required, everything else may be left out. */
export type ChapterDraft = Partial<Omit<ChapterFields, 'userId' | 'bookId' | 'chapterId'>> & {
  userId: string | number
  bookId: string | number
  chapterId: number | string
  [extra: string]: unknown
}

export interface RemoteCopyFields {
  userId: string
  bookId: string
  chapterId: number
  title: string
  textContent: string
  contentJson: unknown | null
  remoteVersion: number
  wordCount: number
  updateTime: string
  savedAt: number
}

export type RemoteCopy = RemoteCopyFields & { [extra: string]: unknown }

export type RemoteCopyInput = Partial<Omit<RemoteCopyFields, 'userId' | 'bookId' | 'chapterId'>> & {
  userId: string | number
  bookId: string | number
  chapterId: number | string
  [extra: string]: unknown
}

export interface ConflictRecord {
  storageKey: string
  userId: string
  bookId: string
  chapterId: number
  local: ChapterRecord
  remote: RemoteCopy
  baseRemoteVersion: number
  createdAt: number
  [extra: string]: unknown
}

export type VersionSource = 'remote' | 'local'

export interface VersionFields {
  id: string
  userId: string
  bookId: string
  chapterId: number
  source: VersionSource
  title: string
  textContent: string
  contentJson: unknown | null
  remoteVersion: number
  remark: string
  createdAt: number
}

export type VersionRecord = VersionFields & { [extra: string]: unknown }

export type VersionInput = Omit<VersionFields, 'id' | 'createdAt' | 'userId' | 'bookId' | 'chapterId'> & {
  userId: string | number
  bookId: string | number
  chapterId: number | string
  createdAt?: number
  [extra: string]: unknown
}

export type SyncStatus = 'pending' | 'failed'

export interface SyncAction {
  id: string
  userId: string
  bookId: string
  entityType: string
  entityId: number
  action: string
  payload: ChapterRecord
  baseVersion: number
  status: SyncStatus
  retryCount: number
  createdAt: number
  updatedAt: number
  nextRetryAt?: number
  [extra: string]: unknown
}

export type { SelfDestructMode, TypingEffect, TypingSound } from './writingChoices'

export interface LocalWritingSettings {
  backupEnabled: boolean
  backupDir: string
  backupRetention: number
  lastBackupAt?: number
  typingSound: TypingSound
  typingEffect: TypingEffect
  selfDestructMode: SelfDestructMode
  syncMode: SyncMode
}

export type SyncState = 'synced' | 'local_only' | 'offline' | 'pending' | 'error' | 'conflict'

export interface SyncResult {
  state: SyncState
  remoteVersion?: number
  conflict?: ConflictRecord
}

export interface SaveLocalOptions {
  /**
   * A stored record marked in conflict stays marked (and dirty): the editor's own writes never
   * clear a conflict that only a resolution may clear.
   */
  keepConflict?: boolean
}

/** Which chapter: the author, the book and the chapter's id. */
export interface ChapterKey {
  userId: string | number
  bookId: string | number
  chapterId: number | string
}

/** One step of `settleChapters`: what `change` makes of the chapter's stored record. */
export interface ChapterChange extends ChapterKey {
  change: (stored: ChapterRecord | null) => ChapterDraft | null
}

/** The one interface both back ends implement. */
export interface ChapterStore {
  getChapter(chapterId: number | string): Promise<ChapterRecord | null>
  getChapterByIdentity(userId: string | number, bookId: string | number, chapterId: number | string): Promise<ChapterRecord | null>
  saveChapterLocal(record: ChapterDraft, options?: SaveLocalOptions): Promise<ChapterRecord>
  /**
   * Reads the chapter record and writes what `change` makes of it (as `saveChapterLocal` does),
   * with no other write of that chapter in between. `change` runs synchronously and answers null
   * to leave the record as it is. Answers the record stored afterwards (null when there is none).
   */
  updateChapter(
    userId: string | number,
    bookId: string | number,
    chapterId: number | string,
    change: (stored: ChapterRecord | null) => ChapterDraft | null,
  ): Promise<ChapterRecord | null>
  /**
   * The records of several chapters in one read, in the order asked (null where there is none).
   * Their documents may be frozen (shared, never to be changed in place); so may those `change`
   * receives in `settleChapters`.
   */
  getChapters(chapters: ChapterKey[]): Promise<(ChapterRecord | null)[]>
  /**
   * Several `updateChapter` steps in one (one transaction): each chapter's record is read and
   * written with no other write of it in between. The outbox action of every chapter whose record
   * is then clean (neither dirty nor in conflict) or missing is removed in the same step, and so is
   * a clean one's leftover conflict record. Each chapter at most once. Answers the records stored
   * afterwards, in order.
   */
  settleChapters(changes: ChapterChange[]): Promise<(ChapterRecord | null)[]>
  saveChapterVersion(version: VersionInput): Promise<VersionRecord>
  saveRemoteSnapshot(copy: RemoteCopyInput): Promise<VersionRecord>
  listChapterVersions(userId: string | number, bookId: string | number, chapterId: number | string): Promise<VersionRecord[]>
  markSynced(userId: string | number, bookId: string | number, chapterId: number | string, version: number): Promise<ChapterRecord | null>
  markConflict(conflict: ConflictInput): Promise<ConflictRecord>
  getConflict(userId: string | number, bookId: string | number, chapterId: number | string): Promise<ConflictRecord | null>
  clearConflict(userId: string | number, bookId: string | number, chapterId: number | string): Promise<void>
  enqueueSync(action: SyncActionInput): Promise<SyncAction>
  listPendingSync(): Promise<SyncAction[]>
  listSyncActions(): Promise<SyncAction[]>
  removeSyncAction(id: string): Promise<void>
  getSyncMode(): Promise<SyncMode>
  setSyncMode(mode: string): Promise<LocalWritingSettings>
  getLocalWritingSettings(): Promise<LocalWritingSettings>
  setLocalWritingSettings(partial: Partial<LocalWritingSettings>): Promise<LocalWritingSettings>
  listLocalChaptersForBackup(userId?: string | number, bookId?: string | number): Promise<ChapterRecord[]>
  markChapterBackedUp(userId: string | number, bookId: string | number, chapterId: number | string, time?: number): Promise<ChapterRecord | null>
}

export type ConflictInput = {
  userId: string | number
  bookId: string | number
  chapterId: number | string
  local: ChapterDraft
  remote: Partial<Omit<RemoteCopyFields, 'userId' | 'bookId' | 'chapterId'>> & { [extra: string]: unknown }
  baseRemoteVersion?: number
  createdAt?: number
  [extra: string]: unknown
}

export type SyncActionInput = Omit<Partial<SyncAction>, 'payload'> & { id: string; payload?: ChapterRecord | ChapterDraft }
