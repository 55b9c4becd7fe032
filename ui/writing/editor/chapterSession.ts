// The chapter session: the open chapter between the editor and the chapter store. It loads a
// chapter, builds its draft, remembers the text and version the service holds, runs the save
// controller, sends everything on "同步", the online event and the switch to automatic sync, and
// carries out the author's choice in the conflict dialog. It knows nothing of the page: the
// editor and the status outputs are handed in, so it runs the same in the page and in tests.
import { isCanceled } from '@/core/errors'
import {
  ConflictResolver,
  deepFreeze,
  rememberJsonText,
  resolvedToast,
  storageKeyOf,
  type ChapterDraft,
  type ChapterRecord,
  type ChapterSyncEngine,
  type ConflictRecord,
  type ResolveAction,
  type ResolveOutcome,
  type ResolveRequest,
  type SyncMode,
  type SyncResult,
} from '@/local'
import { SAVE_MESSAGES, SaveController, type ChapterText, type SaveOptions, type SaveState, type SaveTimers } from './saveController'
import { countWords } from './wordCount'

export interface ChapterContent {
  title: string
  textContent: string
  contentJson: unknown | null
}

/** What the session needs of the editor. */
export interface SessionEditor {
  /** The title line and the body's plain text as shown now. */
  text(): ChapterText
  /** The body's document. */
  json(): unknown
  /** Shows a chapter: a fresh document, without undo history. */
  show(content: ChapterContent): void
  /** No chapter: the editor goes. */
  clear(): void
}

/** Where the session reports to (the page's stores, toasts and events). */
export interface SessionOutput {
  saveState(state: SaveState, message: string): void
  saving(flag: boolean): void
  /** A count to show: the service's at loading, the saved text's after a sync; null: count what the editor shows. */
  wordCount(count: number | null): void
  /** The active chapter's title, summary and body, as the other panels read them. */
  chapter?(fields: { title?: string; summary?: string; textContent?: string }): void
  toast(kind: 'success' | 'warning' | 'info', message: string): void
  error(error: unknown, fallback: string): void
  catalogRefresh(): void
  /** A chapter finished loading (pending anchor jumps wait for this). */
  loaded?(chapterId: number): void
  log?(message: string, error?: unknown): void
}

/** The session's observable state; the page hands in a reactive object. */
export interface SessionState {
  /** The chapter loaded into the editor. */
  chapterId: number | null
  loading: boolean
  loaded: boolean
  syncMode: SyncMode
  manualSyncing: boolean
  conflict: ConflictRecord | null
  conflictVisible: boolean
  resolving: boolean
}

export function createSessionState(): SessionState {
  return {
    chapterId: null,
    loading: false,
    loaded: false,
    syncMode: 'auto',
    manualSyncing: false,
    conflict: null,
    conflictVisible: false,
    resolving: false,
  }
}

export interface SessionDeps {
  engine: ChapterSyncEngine
  resolver: ConflictResolver
  /** The author key of the current session. */
  authorKey(): string
  bookId(): string
  editor: SessionEditor
  output: SessionOutput
  state?: SessionState
  timers?: SaveTimers
}

/** Shown when a choice meets a conflict that changed after the dialog showed it. */
export const CONFLICT_CHANGED_TEXT = '冲突内容已更新，请重新选择'
/** Shown when a choice meets a conflict that was settled meanwhile. */
export const CONFLICT_SETTLED_TEXT = '该冲突已处理，已载入最新内容'

const sameWords = (a: { title?: unknown; textContent?: unknown }, b: { title?: unknown; textContent?: unknown }) =>
  String(a.title ?? '') === String(b.title ?? '') && String(a.textContent ?? '') === String(b.textContent ?? '')

export class ChapterSession {
  readonly state: SessionState
  readonly saver: SaveController
  private readonly engine: ChapterSyncEngine
  private loadSeq = 0
  private author = ''
  private base: ChapterContent = { title: '', textContent: '', contentJson: null }
  private baseVersion = 0
  private saveStateNow: SaveState = 'idle'
  private resolution: Promise<void> | null = null
  // Choices that ended "pending", by chapter: the dialog names them when their save goes out.
  private readonly pendingChoices = new Map<string, ResolveAction>()
  private disposed = false

  constructor(private readonly deps: SessionDeps) {
    this.engine = deps.engine
    this.state = deps.state ?? createSessionState()
    this.saver = new SaveController(
      {
        ready: () => this.ready(),
        current: () => this.deps.editor.text(),
        base: () => this.base,
        draft: () => this.draft(),
        syncMode: () => this.state.syncMode,
        // The editor's writes never clear a conflict mark: only a resolution does.
        writeLocal: (d) => this.engine.store.saveChapterLocal(d, { keepConflict: true }),
        enqueue: (d) => this.engine.enqueueChapter(d),
        sync: (d, options) => this.engine.syncChapter(d, options),
        synced: (d, version) => this.onSynced(d, version),
        conflict: (c) => {
          if (c) void this.showConflict(c)
        },
        conflictOpen: () => this.state.conflictVisible,
        setState: (state, message) => this.setSaveState(state, message),
        setSaving: (saving) => this.deps.output.saving(saving),
        log: (message, error) => this.log(message, error),
      },
      deps.timers,
    )
  }

  private log(message: string, error?: unknown) {
    if (this.deps.output.log) this.deps.output.log(message, error)
    else console.warn(message, error)
  }

  private setSaveState(state: SaveState, message: string) {
    this.saveStateNow = state
    this.deps.output.saveState(state, message)
  }

  get saveState(): SaveState {
    return this.saveStateNow
  }

  /** A chapter is loaded and not being replaced. */
  ready(): boolean {
    return !this.disposed && this.state.chapterId !== null && this.state.loaded && !this.state.loading
  }

  private identity() {
    return { userId: this.author, bookId: String(this.deps.bookId()), chapterId: this.state.chapterId! }
  }

  private isOpenChapter(c: { userId: unknown; bookId: unknown; chapterId: unknown }): boolean {
    return (
      this.ready() &&
      Number(c.chapterId) === this.state.chapterId &&
      String(c.bookId) === String(this.deps.bookId()) &&
      String(c.userId) === this.author
    )
  }

  /** The draft of what the editor shows, or null when no chapter is ready. */
  draft(): ChapterDraft | null {
    if (!this.ready()) return null
    const shown = this.deps.editor.text()
    this.deps.output.chapter?.({ textContent: shown.textContent })
    return {
      ...this.identity(),
      title: shown.title,
      textContent: shown.textContent,
      contentJson: this.deps.editor.json(),
      localVersion: 0,
      remoteVersion: this.baseVersion,
      baseRemoteVersion: this.baseVersion,
      baseTitle: this.base.title,
      baseTextContent: this.base.textContent,
      baseContentJson: this.base.contentJson,
      dirty: true,
      conflict: false,
      localOnly: this.state.syncMode === 'local_only',
      updatedAt: Date.now(),
    }
  }

  /**
   * The base goes into every draft of the chapter: its document is frozen and its JSON text made
   * once, on the first save that needs it, instead of at every save.
   */
  private setBase(base: ChapterContent) {
    const doc = base.contentJson
    if (doc !== null && typeof doc === 'object' && !Object.isFrozen(doc)) {
      deepFreeze(doc)
      rememberJsonText(doc, () => JSON.stringify(doc))
    }
    this.base = base
  }

  /** The text and version the editor's next save is based on. */
  get basis(): { base: ChapterContent; version: number } {
    return { base: { ...this.base }, version: this.baseVersion }
  }

  private onSynced(d: ChapterDraft, version: number) {
    // A save of the chapter shown before a switch, or a slower answer about an older save, must
    // not move the base of what is shown now.
    if (Number(d.chapterId) !== this.state.chapterId || String(d.userId) !== this.author || version < this.baseVersion) return
    this.setBase({ title: String(d.title ?? ''), textContent: String(d.textContent ?? ''), contentJson: d.contentJson ?? null })
    this.baseVersion = version
    this.deps.output.wordCount(countWords(this.base.textContent))
    void this.checkShownConflict()
  }

  // ---- loading -------------------------------------------------------------------------------

  /** Loads a chapter into the editor (null: none). Answers of an older load are dropped. */
  async open(chapterId: number | null): Promise<void> {
    const seq = ++this.loadSeq
    const { state, output, editor, engine } = { state: this.state, output: this.deps.output, editor: this.deps.editor, engine: this.engine }
    this.saver.reset()
    output.chapter?.({ textContent: '' })
    if (chapterId === null) {
      state.chapterId = null
      state.loaded = false
      state.loading = false
      editor.clear()
      output.wordCount(0)
      this.setSaveState(...SAVE_MESSAGES.none)
      return
    }
    state.loading = true
    state.loaded = false
    try {
      state.syncMode = await engine.getSyncMode()
      const author = this.deps.authorKey()
      const opened = await engine.openChapter({ userId: author, bookId: String(this.deps.bookId()), chapterId })
      if (seq !== this.loadSeq || this.disposed) return
      this.author = author
      state.chapterId = chapterId
      this.setBase({ ...opened.base })
      this.baseVersion = opened.currentVersion
      output.chapter?.({ title: opened.title, ...(opened.summary ? { summary: opened.summary } : {}) })
      editor.show({ title: opened.title, textContent: opened.textContent, contentJson: opened.contentJson })
      output.chapter?.({ textContent: editor.text().textContent })
      const remoteCount = opened.remote?.wordCount
      output.wordCount(opened.source === 'remote' && remoteCount !== undefined && Number.isFinite(Number(remoteCount)) ? Number(remoteCount) : null)
      state.loading = false
      state.loaded = true
      switch (opened.state) {
        case 'conflict':
          this.setSaveState(...SAVE_MESSAGES.conflict)
          if (opened.conflict) await this.showConflict(opened.conflict)
          break
        case 'local_only':
          this.setSaveState(...SAVE_MESSAGES.localOnly)
          if (opened.conflict) await this.showConflict(opened.conflict)
          break
        case 'local_saved': {
          this.setSaveState(...SAVE_MESSAGES.localSaved)
          const sent = await opened.backgroundSync?.catch(() => null)
          if (seq !== this.loadSeq || this.disposed) break
          if (sent?.state === 'conflict' && sent.conflict) {
            this.setSaveState(...SAVE_MESSAGES.conflict)
            await this.showConflict(sent.conflict)
            break
          }
          // The draft sent at opening is now the service's text at a new version: the save
          // below starts from there instead of sending the same text against the old version.
          if (sent?.state === 'synced' && Number(sent.remoteVersion) >= this.baseVersion) {
            this.setBase({ title: opened.title, textContent: opened.textContent, contentJson: opened.contentJson })
            this.baseVersion = Number(sent.remoteVersion) || 0
          }
          await this.saver.save({ silent: true })
          break
        }
        default:
          this.setSaveState(...SAVE_MESSAGES.synced)
      }
      if (seq === this.loadSeq) output.loaded?.(chapterId)
    } catch (error) {
      if (seq !== this.loadSeq) return
      state.loading = false
      if (isCanceled(error)) return
      output.error(error, '加载章节内容失败')
      this.setSaveState(...SAVE_MESSAGES.loadFailed)
    }
  }

  /** Shows a stored record in the editor: its text, and its base as what the service holds. */
  private adopt(record: ChapterRecord) {
    const shown = this.deps.editor.text()
    if (!sameWords(shown, record)) {
      this.deps.editor.show({ title: record.title, textContent: record.textContent, contentJson: record.contentJson })
      this.deps.output.chapter?.({ title: record.title })
    }
    this.setBase({ title: record.baseTitle, textContent: record.baseTextContent, contentJson: record.baseContentJson })
    this.baseVersion = Number(record.remoteVersion) || Number(record.baseRemoteVersion) || 0
    this.deps.output.wordCount(null)
  }

  // ---- editing and saving --------------------------------------------------------------------

  /** The editor's text or title changed. */
  changed(): void {
    if (this.ready()) this.saver.changed()
  }

  hasUnsavedChanges(): boolean {
    if (!this.ready()) return false
    return !sameWords(this.deps.editor.text(), this.base)
  }

  /** A save of the open chapter; waits for a resolution that is running. */
  async save(options: SaveOptions = {}): Promise<boolean> {
    if (this.resolution) await this.resolution.catch(() => undefined)
    return this.saver.save(options)
  }

  /** Saves when something is unsaved; resolves to whether it worked. */
  async ensurePersisted(options: { silent?: boolean } = {}): Promise<boolean> {
    if (!this.hasUnsavedChanges()) return true
    return this.save({ silent: options.silent !== false })
  }

  /** Writes the draft to the chapter store only. */
  snapshot(): Promise<boolean> {
    return this.saver.snapshot()
  }

  /**
   * Keeps what the editor shows as a local version of the chapter, and writes the draft to the
   * chapter store, before something replaces text (an AI rewrite): a crash or a switch to another
   * chapter before the author decides loses nothing. False when it could not be kept.
   */
  async keepVersion(remark: string): Promise<boolean> {
    const draft = this.draft()
    if (!draft) return false
    try {
      await this.engine.store.saveChapterVersion({
        userId: draft.userId,
        bookId: draft.bookId,
        chapterId: draft.chapterId,
        source: 'local',
        title: String(draft.title ?? ''),
        textContent: String(draft.textContent ?? ''),
        contentJson: draft.contentJson ?? null,
        remoteVersion: this.baseVersion,
        remark,
      })
      return await this.saver.snapshot()
    } catch (error) {
      this.log('[editor] keeping a version failed', error)
      return false
    }
  }

  /** The body as the editor shows it, when this chapter is the one open and loaded; else null. */
  currentText(chapterId: number): string | null {
    return this.ready() && this.state.chapterId === chapterId ? this.deps.editor.text().textContent : null
  }

  /** Resolves once nothing of the session is on its way (a load excepted). */
  async idle(): Promise<void> {
    for (let round = 0; round < 5; round += 1) {
      if (this.resolution) await this.resolution.catch(() => undefined)
      await this.saver.idle()
      if (!this.resolution && !this.saver.saving) return
    }
  }

  // ---- sending everything and the sync mode --------------------------------------------------

  /**
   * Sends everything now: the open, loaded chapter as an explicit forced save, then the rest of
   * the outbox. With no chapter loaded only the outbox goes. Never runs twice at once.
   */
  sendEverything(): Promise<SyncResult | undefined> {
    const open = this.ready() ? this.identity() : null
    return this.engine
      .sendEverything({
        openChapter: open,
        saveOpenChapter: open
          ? async () => {
              const ok = await this.save({ silent: false, force: true, postProcess: false })
              return { ok, state: this.saveStateNow }
            }
          : undefined,
        conflictOpen: () => this.state.conflictVisible,
        onConflict: (c) => void this.showConflict(c),
      })
      .finally(() => this.checkShownConflict())
  }

  /** The "同步" button. */
  async syncNow(): Promise<void> {
    if (this.state.chapterId === null || this.state.manualSyncing) return
    this.state.manualSyncing = true
    try {
      await this.sendEverything()
    } catch (error) {
      this.deps.output.error(error, '同步失败')
    } finally {
      this.state.manualSyncing = false
    }
  }

  /** The system reports the network back. */
  async online(): Promise<void> {
    if (this.state.syncMode !== 'auto') return
    await this.sendEverything().catch((error) => this.log('[writing] sending everything failed', error))
  }

  /** Takes a sync mode and reacts to it: local-only keeps the draft here, auto sends everything. */
  async adoptMode(next: SyncMode): Promise<void> {
    this.state.syncMode = next
    if (!this.ready()) return
    if (next === 'local_only') {
      this.setSaveState(...SAVE_MESSAGES.localOnly)
      if (this.hasUnsavedChanges()) await this.snapshot()
    } else {
      this.setSaveState(...SAVE_MESSAGES.pending)
      await this.sendEverything().catch((error) => this.log('[writing] sending everything failed', error))
    }
  }

  /** Reads the stored sync mode (automatic when it cannot be read). */
  async readSyncMode(): Promise<void> {
    this.state.syncMode = await this.engine.getSyncMode().catch((): SyncMode => 'auto')
  }

  /** The status bar's mode button: stores the other mode and adopts it; answers the new mode. */
  async toggleSyncMode(): Promise<SyncMode> {
    const next: SyncMode = this.state.syncMode === 'auto' ? 'local_only' : 'auto'
    await this.engine.setSyncMode(next)
    await this.adoptMode(next)
    return next
  }

  // ---- conflicts -----------------------------------------------------------------------------

  /**
   * Opens the dialog with a conflict. Its local side is the newest local text: text typed while
   * the refused save was on its way is already in the chapter record.
   */
  async showConflict(conflict: ConflictRecord): Promise<void> {
    this.state.conflict = conflict
    this.state.conflictVisible = true
    try {
      const record = await this.engine.store.getChapterByIdentity(conflict.userId, conflict.bookId, conflict.chapterId)
      if (this.state.conflict !== conflict || !record || !(record.dirty || record.conflict)) return
      if (!sameWords(record, conflict.local)) this.state.conflict = { ...conflict, local: { ...record, conflict: true, dirty: true } }
    } catch (error) {
      this.log('[writing] reading the chapter behind a conflict failed', error)
    }
  }

  /** The dialog closed without a choice: the conflict stays stored. */
  dismissConflict(): void {
    this.state.conflictVisible = false
  }

  /**
   * After a save went out: a conflict in the dialog that the store no longer holds was settled by
   * that save (the kept text of a pending choice reached the service). The dialog closes.
   */
  private async checkShownConflict(): Promise<void> {
    const shown = this.state.conflict
    if (!shown || this.state.resolving) return
    let stored: ConflictRecord | null
    try {
      stored = await this.engine.store.getConflict(shown.userId, shown.bookId, shown.chapterId)
    } catch {
      return
    }
    if (stored || this.state.conflict !== shown || this.state.resolving) return
    this.state.conflict = null
    this.state.conflictVisible = false
    const key = storageKeyOf(shown.userId, shown.bookId, shown.chapterId)
    const action = this.pendingChoices.get(key)
    this.pendingChoices.delete(key)
    if (action) this.deps.output.toast('success', resolvedToast(action))
  }

  /** Carries out a choice of the conflict dialog. */
  async resolve(request: ResolveRequest): Promise<void> {
    const shown = this.state.conflict
    if (!shown || this.state.resolving) return
    this.state.resolving = true
    const run = this.resolveNow(shown, request)
    this.resolution = run
    try {
      await run
    } catch (error) {
      this.deps.output.error(error, '处理版本冲突失败')
    } finally {
      this.resolution = null
      this.state.resolving = false
    }
  }

  private async resolveNow(shown: ConflictRecord, request: ResolveRequest): Promise<void> {
    if (this.isOpenChapter(shown)) {
      // What the editor shows goes into the record first, so that the choice starts from it;
      // no timer of the editor writes over the record while the choice runs.
      this.saver.reset()
      await this.saver.snapshot()
    }
    const outcome = await this.deps.resolver.resolve(shown, request)
    if (outcome) this.applyOutcome(shown, request, outcome)
  }

  private applyOutcome(shown: ConflictRecord, request: ResolveRequest, outcome: ResolveOutcome) {
    const { state, output } = { state: this.state, output: this.deps.output }
    const key = storageKeyOf(shown.userId, shown.bookId, shown.chapterId)
    const isOpen = this.isOpenChapter(shown)
    switch (outcome.state) {
      case 'resolved':
        this.pendingChoices.delete(key)
        if (outcome.toast) output.toast('success', outcome.toast)
        state.conflictVisible = false
        state.conflict = null
        if (outcome.newChapterId) output.catalogRefresh()
        if (isOpen) {
          this.adopt(outcome.record)
          this.setSaveState(...SAVE_MESSAGES.synced)
        }
        break
      case 'conflict':
        if (outcome.refused) output.toast('warning', CONFLICT_CHANGED_TEXT)
        else this.pendingChoices.delete(key)
        state.conflict = outcome.conflict
        state.conflictVisible = true
        if (isOpen) {
          if (outcome.record) this.adopt(outcome.record)
          this.setSaveState(...SAVE_MESSAGES.conflict)
        }
        break
      case 'pending':
        // The kept text waits in the outbox; it is the editor's text and base from now on.
        if (outcome.error !== undefined) output.error(outcome.error, '处理版本冲突失败')
        this.pendingChoices.set(key, request.action)
        state.conflict = outcome.conflict
        if (isOpen) {
          this.adopt(outcome.record)
          this.setSaveState(...SAVE_MESSAGES.pending)
        }
        break
      case 'stale': {
        const action = this.pendingChoices.get(key)
        this.pendingChoices.delete(key)
        state.conflictVisible = false
        state.conflict = null
        output.toast(action ? 'success' : 'info', action ? resolvedToast(action) : CONFLICT_SETTLED_TEXT)
        if (isOpen && outcome.record) {
          this.adopt(outcome.record)
          if (outcome.record.dirty) {
            this.setSaveState(...SAVE_MESSAGES.localSaved)
            void this.saver.save({ silent: true })
          } else this.setSaveState(...SAVE_MESSAGES.synced)
        } else if (isOpen) void this.open(this.state.chapterId)
        break
      }
    }
  }

  // ---- lifetime ------------------------------------------------------------------------------

  /** Loads the chapter again when it is the one open (its service copy changed, e.g. a restore). */
  reload(chapterId: number | null): Promise<void> {
    return this.open(chapterId)
  }

  /** The page goes: timers stop and late answers are dropped. */
  dispose(): void {
    this.disposed = true
    this.saver.reset()
    this.loadSeq += 1
  }
}
