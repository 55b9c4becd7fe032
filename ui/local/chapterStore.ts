// The one chapter store of this copy of the interface: the host database inside the
// desktop host, the IndexedDB store outside it.
import { DatabaseChapterStore, type SqlInvoke } from './databaseStore'
import { IndexedDbChapterStore } from './indexedDbStore'
import type { ChapterStore } from './types'

export { DatabaseChapterStore } from './databaseStore'
export { IndexedDbChapterStore } from './indexedDbStore'
export type * from './types'

interface HostBridge {
  invoke: SqlInvoke
}

function hostBridge(): HostBridge | null {
  const bridge = (globalThis as { __MZ_IPC__?: HostBridge }).__MZ_IPC__
  return bridge && typeof bridge.invoke === 'function' ? bridge : null
}

export function createChapterStore(): ChapterStore {
  const fallback = new IndexedDbChapterStore()
  const bridge = hostBridge()
  if (!bridge) return fallback
  return new DatabaseChapterStore((cmd, args) => bridge.invoke(cmd, args), fallback)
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
