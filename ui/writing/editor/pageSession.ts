// The chapter session of the writing page: its state and save state go to the shared
// writing-editor store, its news to toasts and the chapter tree, its saves through the chapter
// store and the service's chapter endpoints.
import { reactive } from 'vue'
import { chapterAdd, chapterSaveContent } from '@/core/api/chapters'
import { toast } from '@/core/notify'
import { emitWindowEvent } from '@/core/windowEvents'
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
