// Local-first chapters: the chapter store, the sync engine, conflicts and their dialogs, backups and
// the local writing settings. Everything outside ui/local enters it here.
import { defineAsyncComponent } from 'vue'
import type { SettingsTab } from '@/core/feature'

export { createChapterStore, getChapterStore, resetChapterStoreForTests, DatabaseChapterStore, IndexedDbChapterStore } from './chapterStore'
export { ChapterSyncEngine, holdsSameText, isNetworkFailure, isVersionRefusal, retryDelay, RETRY_DELAYS } from './syncEngine'
export type { ChapterIdentity, FlushOptions, OpenedChapter, OpenState, SendEverythingOptions, SyncOptions } from './syncEngine'
export { ConflictResolver, countWords, diffLines, docFromText, formatTime, markParagraphs, resolvedToast } from './conflicts'
export type { ConflictApi, ResolveAction, ResolveOutcome, ResolveRequest } from './conflicts'
export { sameContent, sameText, sameTitle } from './compare'
export { authorKeyOf, storageKeyOf, syncActionIdOf, versionIdOf } from './keys'
export { DEFAULT_LOCAL_WRITING_SETTINGS, normalizeSettings } from './normalize'
export { deepFreeze, jsonTextOf, rememberJsonText } from './jsonText'
export { SELF_DESTRUCT_MODES, TYPING_EFFECTS, TYPING_SOUNDS } from './writingChoices'
export { createSyncEngine, currentAuthorKey } from './session'
export { installExitBackup } from './backupService'
// The dialogs load with their first use, so that the shell, which enters here for the settings
// tabs and the exit backup, does not carry them (and the diff library) in the first load.
export const ConflictDialog = defineAsyncComponent(() => import('./components/ConflictDialog.vue'))
export const HistoryDialog = defineAsyncComponent(() => import('./components/HistoryDialog.vue'))
export type { SyncApi } from './syncApi'
export type * from './types'

/** The settings dialog's "同步" and "备份缓存" tabs. */
export const localSettingsTabs: SettingsTab[] = [
  { name: 'sync', label: '同步', order: 20, component: defineAsyncComponent(() => import('./settings/SyncTab.vue')) },
  { name: 'backup', label: '备份缓存', order: 40, component: defineAsyncComponent(() => import('./settings/BackupSettingsTab.vue')) },
]
