// Saving of the open chapter: a local write 160 ms after the last change, a service sync
// 2000 ms after it, one save at a time (later requests join the running one), and the save
// state shown on the status bar.
import type { ChapterDraft, ChapterRecord, ConflictRecord, SyncMode, SyncResult } from '@/local'

export type SaveState =
  | 'idle'
  | 'dirty'
  | 'local_saved'
  | 'pending'
  | 'saving'
  | 'syncing'
  | 'synced'
  | 'success'
  | 'offline'
  | 'local_only'
  | 'error'
  | 'conflict'

export const LOCAL_SAVE_DELAY = 160
export const SYNC_DELAY = 2000

/** Status-bar label and icon kind of each save state. */
export const SAVE_STATE_VIEW: Record<SaveState, { label: string; icon: string }> = {
  idle: { label: '', icon: '' },
  dirty: { label: '等待保存', icon: 'upload' },
  local_saved: { label: '等待同步', icon: 'upload' },
  pending: { label: '等待同步', icon: 'upload' },
  saving: { label: '正在上传', icon: 'spinner' },
  syncing: { label: '正在上传', icon: 'spinner' },
  synced: { label: '已完成', icon: 'check' },
  success: { label: '已完成', icon: 'check' },
  offline: { label: '离线保存', icon: 'clock' },
  local_only: { label: '本地保存', icon: 'drive' },
  error: { label: '同步失败', icon: 'warning' },
  conflict: { label: '版本冲突', icon: 'warning' },
}

/** The state and message of each moment of saving: the one place their texts live. */
export const SAVE_MESSAGES = {
  none: ['idle', ''],
  changed: ['local_saved', '本地保存中，准备同步云端'],
  localOnly: ['local_only', '仅本地保存'],
  localSaved: ['local_saved', '本地已保存，等待同步云端'],
  sending: ['local_saved', '本地已保存，正在同步云端'],
  syncing: ['syncing', '正在同步云端...'],
  synced: ['synced', '已同步云端'],
  offline: ['offline', '离线，已保存本地'],
  pending: ['pending', '本地已保存，待同步云端'],
  conflict: ['conflict', '发现版本冲突'],
  localFailed: ['error', '本地保存失败'],
  syncFailed: ['error', '云端同步失败，待重试'],
  loadFailed: ['error', '加载失败'],
} as const satisfies Record<string, readonly [SaveState, string]>

export type SaveMoment = keyof typeof SAVE_MESSAGES

export interface ChapterText {
  title: string
  textContent: string
}

export interface SaveHost {
  /** A chapter is active and fully loaded. */
  ready(): boolean
  /** What the editor shows now (cheap enough to call once per save, not per keystroke). */
  current(): ChapterText
  /** The last text known to be on the service. */
  base(): ChapterText
  /** The draft of what is shown, or null when no chapter is ready. */
  draft(): ChapterDraft | null
  syncMode(): SyncMode
  writeLocal(draft: ChapterDraft): Promise<ChapterRecord>
  enqueue(draft: ChapterDraft): Promise<unknown>
  sync(draft: ChapterDraft, options: { force: boolean; runPostProcess: boolean }): Promise<SyncResult>
  /** The service accepted `draft` at `version`: it becomes the new base. */
  synced(draft: ChapterDraft, version: number): void
  conflict(conflict: ConflictRecord | undefined): void
  conflictOpen(): boolean
  setState(state: SaveState, message: string): void
  setSaving(saving: boolean): void
  log?(message: string, error?: unknown): void
}

export interface SaveOptions {
  silent?: boolean
  force?: boolean
  /** Whether the service post-processes the text; by default for saves that are not silent. */
  postProcess?: boolean
}

/** The clock the two save timers run on (the browser's by default; tests drive their own). */
export interface SaveTimers {
  set(run: () => void, ms: number): unknown
  clear(handle: unknown): void
}

export const browserTimers: SaveTimers = {
  set: (run, ms) => setTimeout(run, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
}

const same = (a: ChapterText, b: ChapterText) => a.title === b.title && a.textContent === b.textContent

export class SaveController {
  private localTimer: unknown = null
  private syncTimer: unknown = null
  private running: Promise<boolean> | null = null
  private localWanted = false
  private readonly tasks = new Set<Promise<unknown>>()

  constructor(
    private readonly host: SaveHost,
    private readonly timers: SaveTimers = browserTimers,
  ) {}

  get saving(): boolean {
    return this.running !== null
  }

  /** Keeps count of work started by a timer or at the end of a save, for `idle`. */
  private track<T>(work: Promise<T>): Promise<T> {
    this.tasks.add(work)
    void work.then(
      () => this.tasks.delete(work),
      () => this.tasks.delete(work),
    )
    return work
  }

  /** Resolves once no save runs and no local write started by this controller is on its way. */
  async idle(): Promise<void> {
    while (this.running || this.tasks.size) {
      await Promise.allSettled([this.running, ...this.tasks])
    }
  }

  /** A change in the editor: mark it and restart both timers. */
  changed(): void {
    if (!this.host.ready()) return
    const localOnly = this.host.syncMode() === 'local_only'
    if (localOnly) this.host.setState(...SAVE_MESSAGES.localOnly)
    else this.host.setState(...SAVE_MESSAGES.changed)
    this.clearLocal()
    this.localTimer = this.timers.set(() => {
      this.localTimer = null
      void this.track(this.saveLocal())
    }, LOCAL_SAVE_DELAY)
    this.clearSync()
    if (!localOnly) {
      this.syncTimer = this.timers.set(() => {
        this.syncTimer = null
        void this.track(this.save({ silent: true }))
      }, SYNC_DELAY)
    }
  }

  /** Cancels both timers and forgets a remembered local save (chapter switch, page close). */
  reset(): void {
    this.clearLocal()
    this.clearSync()
    this.localWanted = false
  }

  /**
   * Writes the draft to the chapter store. While a service save runs (it may wait up to the
   * request time-out on a silent network), the draft is still written at once, quietly, so that
   * nothing typed meanwhile depends on that request; the reported local save follows when the
   * service save ends.
   */
  async saveLocal(): Promise<boolean> {
    if (!this.host.ready()) return false
    if (this.running) {
      this.localWanted = true
      return this.track(this.writeLocalNow(false))
    }
    return this.track(this.writeLocalNow(true))
  }

  /** Writes the draft locally now, whatever runs (snapshot requests, window unload). */
  async snapshot(): Promise<boolean> {
    if (!this.host.ready()) return true
    return this.writeLocalNow(false)
  }

  private async writeLocalNow(report: boolean): Promise<boolean> {
    const draft = this.host.draft()
    if (!draft) return false
    try {
      const record = await this.host.writeLocal(draft)
      if (!report) return true
      if (this.host.syncMode() === 'local_only') this.host.setState(...SAVE_MESSAGES.localOnly)
      else if (record?.conflict) this.host.setState(...SAVE_MESSAGES.conflict)
      else this.host.setState(...SAVE_MESSAGES.localSaved)
      return true
    } catch (error) {
      this.host.log?.('[editor] local save failed', error)
      if (report) this.host.setState(...SAVE_MESSAGES.localFailed)
      return false
    }
  }

  /** A save; while one runs, the request joins it and gets its result. */
  save(options: SaveOptions = {}): Promise<boolean> {
    if (this.running) return this.running
    const run = this.run(options).finally(() => {
      this.running = null
      if (this.localWanted) {
        this.localWanted = false
        if (!this.host.conflictOpen()) void this.track(this.saveLocal())
      }
    })
    this.running = run
    return run
  }

  private async run({ silent = false, force = false, postProcess }: SaveOptions): Promise<boolean> {
    this.clearLocal()
    this.clearSync()
    if (!this.host.ready()) return true
    const shown = this.host.current()
    if (!silent && shown.title === '' && shown.textContent === '') return true
    const localOnly = this.host.syncMode() === 'local_only'
    if (same(shown, this.host.base())) {
      if (localOnly) this.host.setState(...SAVE_MESSAGES.localOnly)
      else this.host.setState(...SAVE_MESSAGES.synced)
      return true
    }
    this.host.setState(...SAVE_MESSAGES.sending)
    const draft = this.host.draft()
    if (!draft) return false
    try {
      await this.host.writeLocal(draft)
    } catch (error) {
      this.host.log?.('[editor] local save failed', error)
      this.host.setState(...SAVE_MESSAGES.localFailed)
      return false
    }
    if (localOnly && !force) {
      try {
        await this.host.enqueue(draft)
      } catch (error) {
        this.host.log?.('[editor] outbox write failed', error)
      }
      this.host.setState(...SAVE_MESSAGES.localOnly)
      return true
    }
    this.host.setSaving(true)
    this.host.setState(...SAVE_MESSAGES.syncing)
    try {
      const result = await this.host.sync(draft, { force, runPostProcess: postProcess ?? !silent })
      switch (result.state) {
        case 'synced': {
          this.host.synced(draft, Number(result.remoteVersion) || 0)
          const now = this.host.current()
          if (now.title === draft.title && now.textContent === draft.textContent) this.host.setState(...SAVE_MESSAGES.synced)
          else this.changed()
          return true
        }
        case 'conflict':
          this.host.setState(...SAVE_MESSAGES.conflict)
          this.host.conflict(result.conflict)
          return false
        case 'offline':
          this.host.setState(...SAVE_MESSAGES.offline)
          return true
        case 'local_only':
          this.host.setState(...SAVE_MESSAGES.localOnly)
          return true
        case 'pending':
          this.host.setState(...SAVE_MESSAGES.pending)
          return true
        default:
          this.host.setState(...SAVE_MESSAGES.syncFailed)
          return false
      }
    } catch (error) {
      this.host.log?.('[editor] sync failed', error)
      this.host.setState(...SAVE_MESSAGES.syncFailed)
      try {
        const again = this.host.draft()
        if (again) await this.host.writeLocal(again)
      } catch (second) {
        this.host.log?.('[editor] local save after a failed sync failed', second)
      }
      return false
    } finally {
      this.host.setSaving(false)
    }
  }

  private clearLocal() {
    if (this.localTimer !== null) this.timers.clear(this.localTimer)
    this.localTimer = null
  }

  private clearSync() {
    if (this.syncTimer !== null) this.timers.clear(this.syncTimer)
    this.syncTimer = null
  }
}
