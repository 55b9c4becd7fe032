// Normalisation applied to every record before it is stored, so that both back
// ends hold identical, well-typed records whatever the caller handed in.
import { storageKeyOf } from './keys'
import type {
  ChapterDraft,
  ChapterRecord,
  ConflictInput,
  ConflictRecord,
  LocalWritingSettings,
  RemoteCopy,
  SyncMode,
} from './types'
import { SELF_DESTRUCT_MODES, TYPING_EFFECTS, TYPING_SOUNDS } from './writingChoices'
import { hasJsonText } from './jsonText'

export function text(value: unknown): string {
  if (value === undefined || value === null) return ''
  return typeof value === 'string' ? value : String(value)
}

export function num(value: unknown): number {
  const n = typeof value === 'number' ? value : Number(value)
  return Number.isFinite(n) ? n : 0
}

/**
 * Deep copy through JSON; null when missing or not serialisable. A frozen document with
 * remembered JSON text is already a plain value that nobody can change: it is shared, not copied.
 */
export function jsonCopy(value: unknown): unknown | null {
  if (value === undefined || value === null) return null
  if (hasJsonText(value)) return value
  try {
    const serialised = JSON.stringify(value)
    if (serialised === undefined) return null
    return JSON.parse(serialised)
  } catch {
    return null
  }
}

/** A plain, JSON-safe copy of a whole record, exactly what the database keeps as `payload`. */
export function plainRecord<T>(value: T): T {
  return JSON.parse(JSON.stringify(value)) as T
}

export function chapterIdOf(value: unknown): number {
  const n = typeof value === 'number' ? value : Number(text(value).trim())
  if (!Number.isFinite(n) || text(value).trim() === '') {
    throw new Error(`章节编号无效: ${text(value)}`)
  }
  return n
}

const CHAPTER_FIELDS = new Set([
  'storageKey', 'userId', 'bookId', 'chapterId', 'title', 'textContent', 'contentJson', 'localVersion',
  'remoteVersion', 'baseRemoteVersion', 'baseTitle', 'baseTextContent', 'baseContentJson', 'dirty',
  'conflict', 'localOnly', 'updatedAt', 'lastSyncedAt', 'lastBackedUpAt',
])

/**
 * Fields of other features pass through with their values; they are copied through JSON
 * so that both back ends can store the record (no functions, no undefined).
 */
function passThrough(input: Record<string, unknown>): Record<string, unknown> {
  const extra: Record<string, unknown> = {}
  for (const [key, value] of Object.entries(input)) {
    if (CHAPTER_FIELDS.has(key) || value === undefined || typeof value === 'function') continue
    if (value === null || typeof value !== 'object') {
      if (typeof value !== 'bigint' && typeof value !== 'symbol') extra[key] = value
      continue
    }
    const copy = jsonCopy(value)
    if (copy !== null) extra[key] = copy
  }
  return extra
}

export function normalizeChapterRecord(input: ChapterDraft, now = Date.now()): ChapterRecord {
  if (!input || typeof input !== 'object') throw new Error('章节记录无效')
  const userId = text(input.userId)
  const bookId = text(input.bookId)
  const chapterId = chapterIdOf(input.chapterId)
  const remoteVersion = num(input.remoteVersion)
  const record: ChapterRecord = {
    ...passThrough(input as Record<string, unknown>),
    storageKey: storageKeyOf(userId, bookId, chapterId),
    userId,
    bookId,
    chapterId,
    title: text(input.title),
    textContent: text(input.textContent),
    contentJson: jsonCopy(input.contentJson),
    localVersion: num(input.localVersion),
    remoteVersion,
    baseRemoteVersion: num(input.baseRemoteVersion) || remoteVersion,
    baseTitle: text(input.baseTitle),
    baseTextContent: text(input.baseTextContent),
    baseContentJson: jsonCopy(input.baseContentJson),
    dirty: Boolean(input.dirty),
    conflict: Boolean(input.conflict),
    localOnly: Boolean(input.localOnly),
    updatedAt: num(input.updatedAt) || now,
  }
  const lastSyncedAt = num(input.lastSyncedAt)
  const lastBackedUpAt = num(input.lastBackedUpAt)
  delete record.lastSyncedAt
  delete record.lastBackedUpAt
  if (lastSyncedAt) record.lastSyncedAt = lastSyncedAt
  if (lastBackedUpAt) record.lastBackedUpAt = lastBackedUpAt
  return record
}

export function normalizeRemoteCopy(
  input: Record<string, unknown>,
  now = Date.now(),
): RemoteCopy {
  const source = (input && typeof input === 'object' ? input : {}) as Record<string, unknown>
  return {
    ...source,
    userId: text(source.userId),
    bookId: text(source.bookId),
    chapterId: chapterIdOf(source.chapterId),
    title: text(source.title),
    textContent: text(source.textContent),
    contentJson: jsonCopy(source.contentJson),
    remoteVersion: num(source.remoteVersion),
    wordCount: num(source.wordCount),
    updateTime: text(source.updateTime),
    savedAt: num(source.savedAt) || now,
  }
}

export function normalizeConflict(input: ConflictInput, now = Date.now()): ConflictRecord {
  if (!input || typeof input !== 'object') throw new Error('冲突记录无效')
  const userId = text(input.userId)
  const bookId = text(input.bookId)
  const chapterId = chapterIdOf(input.chapterId)
  const local = normalizeChapterRecord(
    { ...(input.local ?? {}), userId, bookId, chapterId, conflict: true, dirty: true },
    now,
  )
  const remote = normalizeRemoteCopy({ userId, bookId, chapterId, ...(input.remote ?? {}) }, now)
  return {
    ...(input as Record<string, unknown>),
    storageKey: storageKeyOf(userId, bookId, chapterId),
    userId,
    bookId,
    chapterId,
    local,
    remote,
    baseRemoteVersion: num(input.baseRemoteVersion),
    createdAt: num(input.createdAt) || now,
  }
}

export const DEFAULT_LOCAL_WRITING_SETTINGS: Readonly<LocalWritingSettings> = Object.freeze({
  backupEnabled: true,
  backupDir: '',
  backupRetention: 20,
  typingSound: 'typewriter',
  typingEffect: 'ripple',
  selfDestructMode: 'off',
  syncMode: 'auto',
})

function oneOf<T extends string>(value: unknown, list: readonly T[], fallback: T): T {
  return typeof value === 'string' && (list as readonly string[]).includes(value) ? (value as T) : fallback
}

export function normalizeSyncMode(mode: unknown): SyncMode {
  return mode === 'local_only' ? 'local_only' : 'auto'
}

export function normalizeRetention(value: unknown): number {
  const n = Math.trunc(num(value))
  if (n === 0) return 20
  return Math.min(100, Math.max(1, n))
}

export function normalizeSettings(stored: unknown): LocalWritingSettings {
  const source = stored && typeof stored === 'object' && !Array.isArray(stored) ? (stored as Record<string, unknown>) : {}
  const merged: Record<string, unknown> = { ...DEFAULT_LOCAL_WRITING_SETTINGS, ...source }
  const settings: LocalWritingSettings = {
    ...(merged as object),
    backupEnabled: typeof merged.backupEnabled === 'boolean' ? merged.backupEnabled : DEFAULT_LOCAL_WRITING_SETTINGS.backupEnabled,
    backupDir: typeof merged.backupDir === 'string' ? merged.backupDir : DEFAULT_LOCAL_WRITING_SETTINGS.backupDir,
    backupRetention: normalizeRetention(merged.backupRetention),
    typingSound: oneOf(merged.typingSound, TYPING_SOUNDS, DEFAULT_LOCAL_WRITING_SETTINGS.typingSound),
    typingEffect: oneOf(merged.typingEffect, TYPING_EFFECTS, DEFAULT_LOCAL_WRITING_SETTINGS.typingEffect),
    selfDestructMode: oneOf(merged.selfDestructMode, SELF_DESTRUCT_MODES, DEFAULT_LOCAL_WRITING_SETTINGS.selfDestructMode),
    syncMode: normalizeSyncMode(merged.syncMode),
  } as LocalWritingSettings
  const lastBackupAt = num(merged.lastBackupAt)
  delete settings.lastBackupAt
  if (lastBackupAt > 0) settings.lastBackupAt = lastBackupAt
  return settings
}
