// The open chapter's live values in the table of contents. The count changes while the author
// types: the tree (a larger render) takes it once typing pauses, or at once when another chapter
// opens; a new title shows at once.
import { watch, type Ref } from 'vue'
import { useWritingEditorStore } from '../stores/writingEditor'
import { findChapter, type VolumeNode } from './catalog'

export const TREE_COUNT_DELAY = 800

/** Follows the writing-editor store; the returned function cancels a pending count (on unmount). */
export function useLiveTreeCount(tree: Ref<VolumeNode[]>): () => void {
  const store = useWritingEditorStore()
  let treeCountTimer: ReturnType<typeof setTimeout> | null = null
  let pendingCount: { id: number; count: number } | null = null

  function cancelTreeCount() {
    if (treeCountTimer !== null) clearTimeout(treeCountTimer)
    treeCountTimer = null
  }

  function showPendingCount() {
    cancelTreeCount()
    const pending = pendingCount
    pendingCount = null
    if (!pending) return
    const found = findChapter(tree.value, pending.id)
    if (found) found.chapter.wordCount = pending.count
  }

  watch(
    () => store.chapterWordCount,
    (count) => {
      const id = store.activeChapterId
      if (id === null) return
      if (pendingCount && pendingCount.id !== id) showPendingCount()
      pendingCount = { id, count }
      cancelTreeCount()
      treeCountTimer = setTimeout(showPendingCount, TREE_COUNT_DELAY)
    },
  )
  watch(
    () => store.activeChapterTitle,
    (title) => {
      // An emptied title is the chapter's title too.
      if (store.activeChapterId === null) return
      const found = findChapter(tree.value, store.activeChapterId)
      if (found) found.chapter.title = title
    },
  )
  watch(() => store.activeChapterId, () => showPendingCount())

  return cancelTreeCount
}
