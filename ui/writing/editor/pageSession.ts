// The chapter session of the writing page: its state and save state go to the shared
// writing-editor store, its news to toasts and the chapter tree, its saves through the chapter
// store and the service's chapter endpoints.
import { reactive } from 'vue'
import { chapterAdd, chapterSaveContent } from '@/core/api/chapters'
import { toast } from '@/core/notify'
import { emitWindowEvent, onWindowEvent, type SyncMode, type WindowEventMap } from '@/core/windowEvents'
import { showErrorToast } from '@/core/request'
import { ConflictResolver, createSyncEngine, currentAuthorKey } from '@/local'
import { useWritingEditorStore } from '../stores/writingEditor'
import { ChapterSession, createSessionState, type SessionEditor } from './chapterSession'
import type { LiveCount } from './wordCount'

export interface PageSessionOptions {
  bookId: () => string
  editor: SessionEditor
  /** The editor's live count: handed on when the session asks for the count of what is shown. */
  count: LiveCount
  /** A chapter finished loading. */
  loaded: () => void
}

export function createPageSession(options: PageSessionOptions): ChapterSession {
  const store = useWritingEditorStore()
  const engine = createSyncEngine()
  return new ChapterSession({
    engine,
    resolver: new ConflictResolver(engine, {
      chapterAdd: (body) => chapterAdd(body),
      saveContent: (body) => chapterSaveContent(body, { loading: false, cancel: false }),
    }),
    authorKey: currentAuthorKey,
    bookId: options.bookId,
    state: reactive(createSessionState()),
    editor: options.editor,
    output: {
      saveState: (state, message) => store.setSaveState(state, message),
      saving: (saving) => (store.isChapterSaving = saving),
      wordCount: (n) => {
        if (n === null) return options.count.publish()
        options.count.cancel()
        store.chapterWordCount = n
      },
      chapter: (fields) => {
        if (fields.title !== undefined) store.activeChapterTitle = fields.title
        if (fields.summary !== undefined) store.activeChapterSummary = fields.summary
        if (fields.textContent !== undefined) store.activeChapterTextContent = fields.textContent
      },
      toast: (kind, message) => toast[kind](message),
      error: (error, fallback) => showErrorToast(error, fallback),
      catalogRefresh: () => emitWindowEvent('mz-writing-catalog-refresh'),
      loaded: options.loaded,
    },
  })
}

export interface PageEventOptions {
  /** Window key presses (the assistant's shortcuts). */
  keydown: (event: KeyboardEvent) => void
  /** A jump to a passage bound to a plot anchor. */
  anchorJump: (payload: WindowEventMap['mz-writing-plot-anchor-jump']) => void
}

/**
 * The page's window listeners for the session: coming back online sends what waits, closing the
 * window keeps a local copy of unsaved text, the sidebar's snapshot request and a sync-mode change
 * made elsewhere reach the session, a restored sign-in reloads the chapter. Returns the function
 * that removes them all.
 */
export function bindPageEvents(session: ChapterSession, options: PageEventOptions): () => void {
  const store = useWritingEditorStore()
  const listeners: [string, (e: Event) => void][] = [
    ['keydown', (e) => options.keydown(e as KeyboardEvent)],
    ['online', () => void session.online()],
    ['beforeunload', () => void (session.hasUnsavedChanges() && session.snapshot())],
  ]
  for (const [name, fn] of listeners) window.addEventListener(name, fn)
  const stops = [
    onWindowEvent('mz-writing-plot-anchor-jump', (payload) => options.anchorJump(payload)),
    onWindowEvent('mz-writing-local-snapshot-request', async () => {
      const success = store.activeChapterId === null ? true : await session.snapshot()
      emitWindowEvent('mz-writing-local-snapshot-done', { success })
    }),
    onWindowEvent('mz-writing-sync-mode-changed', (payload: { mode: SyncMode } | null) => {
      const mode = payload?.mode
      if ((mode === 'auto' || mode === 'local_only') && mode !== session.state.syncMode) void session.adoptMode(mode)
    }),
    onWindowEvent('mz-auth-restored', () => void session.reload(store.activeChapterId)),
  ]
  return () => {
    for (const [name, fn] of listeners) window.removeEventListener(name, fn)
    for (const stop of stops) stop()
  }
}
