// Resolving chapter conflicts and the text helpers of the conflict and history dialogs.
import { jsonCopy, num, text } from './normalize'
import type { ChapterSyncEngine } from './syncEngine'
import type { ChapterDraft, ChapterRecord, ConflictRecord, SyncResult } from './types'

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
  /**
   * A conflict to show: the service moved again while the choice was being saved, or (with
   * `refused`) the conflict shown was no longer the stored one, and nothing was done.
   */
  | { state: 'conflict'; conflict: ConflictRecord; record: ChapterRecord | null; refused?: boolean }
  /**
   * The kept text is the chapter's record and waits in the outbox; it is the base of the editor
   * and of any later choice, which `conflict` (its local side now that text) stands for.
   */
  | { state: 'pending'; conflict: ConflictRecord; record: ChapterRecord; error?: unknown }
  /** The conflict had been settled meanwhile (its choice went out, or it was left behind): nothing done. */
  | { state: 'stale'; record: ChapterRecord | null }

const TOASTS: Record<ResolveAction, string> = {
  remote: '已使用云端版本',
  local: '已使用本地版本覆盖云端',
  merge: '合并结果已保存',
  copy: '本地版本已另存为新章节',
}

export function resolvedToast(action: ResolveAction): string {
  return TOASTS[action]
}

type TextHolder = Pick<ChapterRecord, 'title' | 'textContent' | 'contentJson'>

const sameWords = (a: { title?: unknown; textContent?: unknown }, b: { title?: unknown; textContent?: unknown }) =>
  text(a.title) === text(b.title) && text(a.textContent) === text(b.textContent)

/** Whether two conflict records are about the same copy of the service's text. */
function sameRemoteSide(a: ConflictRecord, b: ConflictRecord): boolean {
  return num(a.remote?.remoteVersion) === num(b.remote?.remoteVersion) && sameWords(a.remote ?? {}, b.remote ?? {})
}

/**
 * Carries out the author's choice in the conflict dialog. Every choice that would drop
 * text keeps it first as a local version. Failures reject and leave the conflict stored.
 *
 * A choice starts from what is stored when it runs, not from the conflict the dialog shows:
 * the chapter record may hold text typed after the conflict was found, or the kept text of an
 * earlier choice that is still waiting to go out. A conflict that is no longer the stored one
 * is refused (the stored one is answered instead); one that was settled meanwhile is stale.
 */
export class ConflictResolver {
  private running = false
  private lastVersionAt = 0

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
    if (!['remote', 'copy', 'local', 'merge'].includes(request.action)) return null
    this.running = true
    try {
      // A job of the chapter's chain: no sync of the chapter reads or writes it meanwhile.
      return await this.engine.runExclusive(conflict, () => this.resolveNow(conflict, request))
    } finally {
      this.running = false
    }
  }

  private async resolveNow(shown: ConflictRecord, request: ResolveRequest): Promise<ResolveOutcome> {
    const store = this.engine.store
    const stored = await store.getConflict(shown.userId, shown.bookId, shown.chapterId)
    const record = await store.getChapterByIdentity(shown.userId, shown.bookId, shown.chapterId)
    if (!stored) return { state: 'stale', record }
    if (record && !record.dirty && !record.conflict) {
      // The chapter is in step with the service: the conflict was left behind.
      await store.clearConflict(stored.userId, stored.bookId, stored.chapterId)
      return { state: 'stale', record: await store.getChapterByIdentity(shown.userId, shown.bookId, shown.chapterId) }
    }
    if (!sameRemoteSide(stored, shown)) return { state: 'conflict', conflict: stored, record, refused: true }
    // The local side is the newest local text: the record, when it has moved on.
    const local: ChapterRecord = record && !sameWords(record, stored.local) ? record : stored.local
    const older = sameWords(local, stored.local) ? [] : [stored.local]
    switch (request.action) {
      case 'remote':
        return this.useRemote(stored, local, older)
      case 'copy':
        return this.saveAsCopy(stored, local, older)
      default:
        return this.keepText(stored, local, older, request)
    }
  }

  /** Version times never repeat: two versions of one source in one millisecond would share an id. */
  private versionTime(): number {
    this.lastVersionAt = Math.max(Date.now(), this.lastVersionAt + 1)
    return this.lastVersionAt
  }

  private async keepLocalVersions(conflict: ConflictRecord, texts: ChapterRecord[], remark: string, except?: { title?: unknown; textContent?: unknown }) {
    const kept: ChapterRecord[] = []
    for (const local of texts) {
      if (except && sameWords(local, except)) continue
      if (kept.some((k) => sameWords(k, local))) continue
      kept.push(local)
      await this.engine.store.saveChapterVersion({
        userId: conflict.userId,
        bookId: conflict.bookId,
        chapterId: conflict.chapterId,
        source: 'local',
        title: local.title,
        textContent: local.textContent,
        contentJson: local.contentJson,
        remoteVersion: num(local.remoteVersion) || num(local.baseRemoteVersion) || 0,
        remark,
        createdAt: this.versionTime(),
      })
    }
  }

  /**
   * Replaces the chapter record, which is expected to hold `expected`. Should other text have
   * reached the record meanwhile, that text is kept as a local version first.
   */
  private async replaceRecord(conflict: ConflictRecord, expected: TextHolder, next: ChapterDraft, remark: string): Promise<ChapterRecord> {
    const store = this.engine.store
    let holding: TextHolder = expected
    for (let attempt = 0; ; attempt += 1) {
      let wrote = false
      let found: ChapterRecord | null = null
      const result = await store.updateChapter(conflict.userId, conflict.bookId, conflict.chapterId, (current) => {
        found = current
        if (current && current.dirty && !sameWords(current, holding) && attempt < 5) return null
        wrote = true
        return next
      })
      if (wrote && result) return result
      const moved = found as ChapterRecord | null
      if (!moved) throw new Error('章节记录写入失败')
      await this.keepLocalVersions(conflict, [moved], remark)
      holding = moved
    }
  }

  private async useRemote(conflict: ConflictRecord, local: ChapterRecord, older: ChapterRecord[], toast = true): Promise<ResolveOutcome> {
    await this.keepLocalVersions(conflict, [local, ...older], REMARK_DROP_LOCAL, conflict.remote)
    const remote = conflict.remote
    const now = Date.now()
    const record = await this.replaceRecord(
      conflict,
      local,
      {
        ...local,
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
      },
      REMARK_DROP_LOCAL,
    )
    await this.engine.store.clearConflict(conflict.userId, conflict.bookId, conflict.chapterId)
    const stored = (await this.engine.store.getChapterByIdentity(conflict.userId, conflict.bookId, conflict.chapterId)) ?? record
    return { state: 'resolved', action: 'remote', toast: toast ? TOASTS.remote : '', record: stored, remoteVersion: remote.remoteVersion }
  }

  private async keepText(conflict: ConflictRecord, local: ChapterRecord, older: ChapterRecord[], request: ResolveRequest): Promise<ResolveOutcome> {
    const remote = conflict.remote
    let title: string
    let body: string
    let doc: unknown
    if (request.action === 'merge') {
      title = text(request.title).trim() ? text(request.title) : local.title || remote.title
      body = text(request.textContent)
      doc = docFromText(body)
    } else {
      title = local.title
      body = local.textContent
      doc = local.contentJson ?? docFromText(body)
    }
    // The kept text replaces the local draft as well as the service's copy (kept at the
    // conflict): local text it does not hold is kept first.
    await this.keepLocalVersions(conflict, [local, ...older], REMARK_DROP_LOCAL, { title, textContent: body })
    const kept = await this.replaceRecord(
      conflict,
      local,
      {
        ...local,
        userId: conflict.userId,
        bookId: conflict.bookId,
        chapterId: conflict.chapterId,
        title,
        textContent: body,
        contentJson: doc,
        remoteVersion: remote.remoteVersion,
        baseRemoteVersion: remote.remoteVersion,
        // Based on the service's copy: if the service only moves its version again, the kept
        // text is re-based and sent without another conflict.
        baseTitle: remote.title,
        baseTextContent: remote.textContent,
        baseContentJson: jsonCopy(remote.contentJson),
        dirty: true,
        conflict: false,
        localOnly: false,
        updatedAt: Date.now(),
      },
      REMARK_DROP_LOCAL,
    )
    // From here on the kept text is the chapter's record: a failure to send it leaves the choice
    // pending (with the failure to show), never a record the editor does not know about.
    let result: SyncResult
    let failure: unknown
    try {
      result = await this.engine.syncChapterNow(kept, { force: true, runPostProcess: true, historySource: 'conflict' })
    } catch (error) {
      result = { state: 'error' }
      failure = error
      await this.engine.enqueueChapter(kept, 'pending', 1).catch(() => undefined)
    }
    const store = this.engine.store
    const current = await store.getChapterByIdentity(conflict.userId, conflict.bookId, conflict.chapterId)
    if (result.state === 'synced') {
      await store.clearConflict(conflict.userId, conflict.bookId, conflict.chapterId)
      const stored = (await store.getChapterByIdentity(conflict.userId, conflict.bookId, conflict.chapterId)) ?? kept
      return { state: 'resolved', action: request.action, toast: TOASTS[request.action], record: stored, remoteVersion: num(result.remoteVersion) }
    }
    if (result.state === 'conflict' && result.conflict) return { state: 'conflict', conflict: result.conflict, record: current }
    const record = current ?? kept
    const pending: ResolveOutcome = { state: 'pending', conflict: { ...conflict, local: { ...record, conflict: true, dirty: true } }, record }
    if (failure !== undefined) pending.error = failure
    return pending
  }

  private async saveAsCopy(conflict: ConflictRecord, local: ChapterRecord, older: ChapterRecord[]): Promise<ResolveOutcome> {
    await this.keepLocalVersions(conflict, [local, ...older], REMARK_SAVE_AS_COPY)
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
    const outcome = await this.useRemote(conflict, local, older, false)
    if (outcome.state !== 'resolved') return outcome
    return { ...outcome, action: 'copy', toast: TOASTS.copy, newChapterId: id }
  }
}
