// Resolving chapter conflicts and the text helpers of the conflict and history dialogs.
import { jsonCopy, num, text } from './normalize'
import type { ChapterSyncEngine } from './syncEngine'
import type { ChapterRecord, ConflictRecord } from './types'

export const REMARK_DROP_LOCAL = '冲突处理：放弃本地版本前快照'
export const REMARK_SAVE_AS_COPY = '冲突处理：另存为新章节'
export const UNTITLED = '未命名章节'

/** Words as the editor counts them (the program's one word count). */
export { countWords } from '@/core/wordCount'

/** "YYYY-MM-DD HH:mm" in local time; "--" when missing or unreadable. */
export function formatTime(value: unknown): string {
  if (value === undefined || value === null || value === '') return '--'
  const date = typeof value === 'number' ? new Date(value) : new Date(String(value).replace(' ', 'T'))
  if (Number.isNaN(date.getTime())) return '--'
  const pad = (n: number) => String(n).padStart(2, '0')
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())} ${pad(date.getHours())}:${pad(date.getMinutes())}`
}

/** The editor document for a plain text: one paragraph per non-empty trimmed line. */
export function docFromText(value: unknown): { type: 'doc'; content: unknown[] } {
  const lines = text(value)
    .replace(/\r\n?/g, '\n')
    .replace(/\u00a0/g, ' ')
    .split('\n')
    .map((line) => line.replace(/^[ \t\u3000]+|[ \t\u3000]+$/g, ''))
    .filter((line) => line !== '')
  if (!lines.length) return { type: 'doc', content: [{ type: 'paragraph' }] }
  return { type: 'doc', content: lines.map((line) => ({ type: 'paragraph', content: [{ type: 'text', text: line }] })) }
}

export interface MarkedParagraph {
  text: string
  same: boolean
}

/** Paragraphs of a conflict side: cut at runs of blank lines and at every line break. */
export function splitParagraphs(value: unknown): string[] {
  return text(value).split(/(?:\r?\n){2,}|\r?\n/)
}

/** Marks each paragraph "same" when the other side has a paragraph with the same trimmed text. */
export function markParagraphs(mine: unknown, theirs: unknown): MarkedParagraph[] {
  const other = new Set(splitParagraphs(theirs).map((p) => p.trim()))
  return splitParagraphs(mine).map((p) => ({ text: p, same: other.has(p.trim()) }))
}

export type DiffKind = 'same' | 'removed' | 'added'

export interface DiffRow {
  kind: DiffKind
  oldLine: number | null
  newLine: number | null
  text: string
}

function splitLines(value: unknown): string[] {
  const s = text(value)
  return s === '' ? [] : s.split(/\r\n|\n|\r/)
}

/** Line comparison of a history version (old) with the current text (new), by longest common subsequence. */
export function diffLines(oldText: unknown, newText: unknown): DiffRow[] {
  const a = splitLines(oldText)
  const b = splitLines(newText)
  const rows: DiffRow[] = []
  // A shared beginning walks as "same" either way; leaving it out keeps the table small.
  let start = 0
  while (start < a.length && start < b.length && a[start] === b[start]) {
    rows.push({ kind: 'same', oldLine: start + 1, newLine: start + 1, text: a[start] })
    start += 1
  }
  const n = a.length - start
  const m = b.length - start
  const width = m + 1
  const table = new Int32Array((n + 1) * width)
  for (let i = n - 1; i >= 0; i -= 1) {
    for (let j = m - 1; j >= 0; j -= 1) {
      table[i * width + j] =
        a[start + i] === b[start + j] ? table[(i + 1) * width + j + 1] + 1 : Math.max(table[(i + 1) * width + j], table[i * width + j + 1])
    }
  }
  let i = 0
  let j = 0
  while (i < n || j < m) {
    if (i < n && j < m && a[start + i] === b[start + j]) {
      rows.push({ kind: 'same', oldLine: start + i + 1, newLine: start + j + 1, text: a[start + i] })
      i += 1
      j += 1
    } else if (i < n && (j >= m || table[(i + 1) * width + j] >= table[i * width + j + 1])) {
      rows.push({ kind: 'removed', oldLine: start + i + 1, newLine: null, text: a[start + i] })
      i += 1
    } else {
      rows.push({ kind: 'added', oldLine: null, newLine: start + j + 1, text: b[start + j] })
      j += 1
    }
  }
  return rows
}

export type ResolveAction = 'remote' | 'copy' | 'local' | 'merge'

export interface ResolveRequest {
  action: ResolveAction
  title?: string
  textContent?: string
}

export interface ConflictApi {
  chapterAdd(body: { bookId: number; title: string }): Promise<{ data?: { id?: number } } | undefined>
  saveContent(body: Record<string, unknown>): Promise<unknown>
}

export type ResolveOutcome =
  | { state: 'resolved'; action: ResolveAction; toast: string; record: ChapterRecord; remoteVersion: number; newChapterId?: number }
  | { state: 'conflict'; conflict: ConflictRecord }
  | { state: 'pending' }

const TOASTS: Record<ResolveAction, string> = {
  remote: '已使用云端版本',
  local: '已使用本地版本覆盖云端',
  merge: '合并结果已保存',
  copy: '本地版本已另存为新章节',
}

/**
 * Carries out the author's choice in the conflict dialog. Every choice that would drop
 * text keeps it first as a local version. Failures reject and leave the conflict stored.
 */
export class ConflictResolver {
  private running = false

  constructor(
    private readonly engine: ChapterSyncEngine,
    private readonly api: ConflictApi,
  ) {}

  get resolving(): boolean {
    return this.running
  }

  /** Resolves the conflict; null when ignored (another resolution runs, or no conflict). */
  async resolve(conflict: ConflictRecord | null, request: ResolveRequest): Promise<ResolveOutcome | null> {
    if (this.running || !conflict) return null
    this.running = true
    try {
      switch (request.action) {
        case 'remote':
          return await this.useRemote(conflict)
        case 'copy':
          return await this.saveAsCopy(conflict)
        case 'local':
        case 'merge':
          return await this.keepText(conflict, request)
        default:
          return null
      }
    } finally {
      this.running = false
    }
  }

  private keepLocalVersion(conflict: ConflictRecord, remark: string) {
    const local = conflict.local
    return this.engine.store.saveChapterVersion({
      userId: conflict.userId,
      bookId: conflict.bookId,
      chapterId: conflict.chapterId,
      source: 'local',
      title: local.title,
      textContent: local.textContent,
      contentJson: local.contentJson,
      remoteVersion: num(local.remoteVersion) || num(local.baseRemoteVersion) || 0,
      remark,
    })
  }

  private async useRemote(conflict: ConflictRecord, toast = true): Promise<ResolveOutcome> {
    await this.keepLocalVersion(conflict, REMARK_DROP_LOCAL)
    const remote = conflict.remote
    const now = Date.now()
    const record = await this.engine.store.saveChapterLocal({
      ...conflict.local,
      userId: conflict.userId,
      bookId: conflict.bookId,
      chapterId: conflict.chapterId,
      title: remote.title,
      textContent: remote.textContent,
      contentJson: jsonCopy(remote.contentJson),
      remoteVersion: remote.remoteVersion,
      baseRemoteVersion: remote.remoteVersion,
      baseTitle: remote.title,
      baseTextContent: remote.textContent,
      baseContentJson: jsonCopy(remote.contentJson),
      dirty: false,
      conflict: false,
      localOnly: false,
      updatedAt: now,
      lastSyncedAt: now,
    })
    await this.engine.store.clearConflict(conflict.userId, conflict.bookId, conflict.chapterId)
    return { state: 'resolved', action: 'remote', toast: toast ? TOASTS.remote : '', record, remoteVersion: remote.remoteVersion }
  }

  private async keepText(conflict: ConflictRecord, request: ResolveRequest): Promise<ResolveOutcome> {
    const local = conflict.local
    let title: string
    let body: string
    let doc: unknown
    if (request.action === 'merge') {
      title = text(request.title).trim() ? text(request.title) : local.title || conflict.remote.title
      body = text(request.textContent)
      doc = docFromText(body)
      // The merge replaces the local draft as well as the service's copy (kept at the conflict):
      // the draft is kept first, unless the merge is that very text.
      if (title !== local.title || body !== local.textContent) await this.keepLocalVersion(conflict, REMARK_DROP_LOCAL)
    } else {
      title = local.title
      body = local.textContent
      doc = local.contentJson ?? docFromText(body)
    }
    const record = await this.engine.store.saveChapterLocal({
      ...local,
      userId: conflict.userId,
      bookId: conflict.bookId,
      chapterId: conflict.chapterId,
      title,
      textContent: body,
      contentJson: doc,
      remoteVersion: conflict.remote.remoteVersion,
      baseRemoteVersion: conflict.remote.remoteVersion,
      dirty: true,
      conflict: false,
      localOnly: false,
      updatedAt: Date.now(),
    })
    const result = await this.engine.syncChapter(record, { force: true, runPostProcess: true, historySource: 'conflict' })
    if (result.state === 'synced') {
      await this.engine.store.clearConflict(conflict.userId, conflict.bookId, conflict.chapterId)
      const stored = (await this.engine.store.getChapterByIdentity(conflict.userId, conflict.bookId, conflict.chapterId)) ?? record
      return { state: 'resolved', action: request.action, toast: TOASTS[request.action], record: stored, remoteVersion: num(result.remoteVersion) }
    }
    if (result.state === 'conflict' && result.conflict) return { state: 'conflict', conflict: result.conflict }
    return { state: 'pending' }
  }

  private async saveAsCopy(conflict: ConflictRecord): Promise<ResolveOutcome> {
    await this.keepLocalVersion(conflict, REMARK_SAVE_AS_COPY)
    const local = conflict.local
    const baseTitle = local.title || conflict.remote.title || UNTITLED
    const created = await this.api.chapterAdd({ bookId: Number(conflict.bookId), title: `${baseTitle}（本地副本）` })
    const id = num(created?.data?.id)
    if (!id) throw new Error('新章节创建失败')
    await this.api.saveContent({
      id,
      title: `${baseTitle}（本地副本）`,
      textContent: local.textContent,
      contentJson: local.contentJson ?? docFromText(local.textContent),
      expectedVersion: 0,
      runPostProcess: true,
      historySource: 'local_backup',
    })
    const outcome = await this.useRemote(conflict, false)
    if (outcome.state !== 'resolved') return outcome
    return { ...outcome, action: 'copy', toast: TOASTS.copy, newChapterId: id }
  }
}
