// The one chapter store of this copy of the interface: the host database inside the
// desktop host, the IndexedDB store outside it.
import { invoke, isDesktop } from '@/core/desktop'
import { DatabaseChapterStore } from './databaseStore'
import { IndexedDbChapterStore } from './indexedDbStore'
import type { ChapterStore } from './types'

export { DatabaseChapterStore } from './databaseStore'
export { IndexedDbChapterStore } from './indexedDbStore'
export type * from './types'

export function createChapterStore(): ChapterStore {
  const fallback = new IndexedDbChapterStore()
  if (!isDesktop()) return fallback
  return new DatabaseChapterStore((cmd, args) => invoke(cmd, args), fallback)
}

let instance: ChapterStore | null = null

/** The shared store: created on first request, the same instance afterwards. */
export function getChapterStore(): ChapterStore {
  if (!instance) instance = createChapterStore()
  return instance
}

/** Forget the shared instance (tests and sign-out of a test harness only). */
export function resetChapterStoreForTests(): void {
  instance = null
}
