// Where the workbench's chapter text goes: the same local-first chapter store as typed text. Every
// write lands in the local record first and then goes to the service with the version it is
// based on; a refusal because the service holds other text becomes a conflict for the conflict
// dialog, so neither side's text is lost.
import type { ChapterDraft, ChapterSyncEngine, ConflictRecord } from '@/local'

export interface KeptChapter {
  title: string
  textContent: string
  /** The version the next save is based on. */
  version: number
  conflict: ConflictRecord | null
}

export type KeepResult =
  | { state: 'synced'; version: number }
  /** Kept locally; it goes out with the outbox (offline, local-only mode, a failure to retry). */
  | { state: 'queued' }
  | { state: 'conflict'; conflict: ConflictRecord | null }

export class ChapterKeeper {
  private chapterId: number | null = null
  private base = { title: '', textContent: '' }
  private version = 0

  constructor(
    private readonly engine: ChapterSyncEngine,
    private readonly author: () => string,
    private readonly bookId: () => string,
  ) {}

  /** Opens a chapter: the local draft when one waits, else the service's copy. */
  async open(chapterId: number): Promise<KeptChapter> {
    const opened = await this.engine.openChapter({ userId: this.author(), bookId: this.bookId(), chapterId })
    this.chapterId = chapterId
    this.base = { title: opened.base.title, textContent: opened.base.textContent }
    this.version = opened.currentVersion
    return { title: opened.title, textContent: opened.textContent, version: opened.currentVersion, conflict: opened.conflict }
  }

  /** Takes a record the conflict dialog settled as the new starting point. */
  adopt(record: { title: string; textContent: string; baseTitle: string; baseTextContent: string; remoteVersion: number; baseRemoteVersion: number }) {
    this.base = { title: record.baseTitle, textContent: record.baseTextContent }
    this.version = record.remoteVersion || record.baseRemoteVersion || 0
  }

  private draft(title: string, textContent: string): ChapterDraft {
    return {
      userId: this.author(),
      bookId: this.bookId(),
      chapterId: this.chapterId!,
      title,
      textContent,
      contentJson: null,
      localVersion: 0,
      remoteVersion: this.version,
      baseRemoteVersion: this.version,
      baseTitle: this.base.title,
      baseTextContent: this.base.textContent,
      baseContentJson: null,
      dirty: true,
      conflict: false,
      localOnly: false,
      updatedAt: Date.now(),
    }
  }

  /** Writes the text to the local record only (during a pass, so a crash keeps it). */
  async keepLocal(title: string, textContent: string): Promise<void> {
    if (this.chapterId === null) return
    await this.engine.store.saveChapterLocal(this.draft(title, textContent), { keepConflict: true })
  }

  /** Writes locally, then sends the text with the version it is based on. */
  async save(title: string, textContent: string, runPostProcess: boolean): Promise<KeepResult> {
    if (this.chapterId === null) return { state: 'queued' }
    const draft = this.draft(title, textContent)
    await this.engine.store.saveChapterLocal(draft, { keepConflict: true })
    const result = await this.engine.syncChapter(draft, { runPostProcess })
    if (result.state === 'synced') {
      this.base = { title, textContent }
      this.version = result.remoteVersion ?? this.version
      return { state: 'synced', version: this.version }
    }
    if (result.state === 'conflict') return { state: 'conflict', conflict: result.conflict ?? null }
    return { state: 'queued' }
  }
}
