// The signed-in author's key and the shared sync engine for this copy of the interface.
import { useUserStore } from '@/core/stores/user'
import { getChapterStore } from './chapterStore'
import { createCoreSyncApi } from './coreSyncApi'
import { authorKeyOf } from './keys'
import { ChapterSyncEngine } from './syncEngine'

/** The author key of the current session (profile id, else a token hash, else "guest"). */
export function currentAuthorKey(): string {
  const user = useUserStore()
  return authorKeyOf({ profile: user.userInfo, token: user.token })
}

/** A sync engine on the shared chapter store, calling the service through the request layer. */
export function createSyncEngine(): ChapterSyncEngine {
  return new ChapterSyncEngine(getChapterStore(), createCoreSyncApi())
}
