// The sync engine's service calls through the interface's request layer.
import { chapterDetail, chapterSaveContent, chapterSaveContents } from '@/core/api/chapters'
import { request } from '@/core/request'
import type { SyncApi } from './syncApi'

const quiet = { loading: false, cancel: false, silentError: true } as const

export function createCoreSyncApi(): SyncApi {
  return {
    ping: () => request.get('/writing/sync/ping', undefined, quiet),
    saveContent: (body) => chapterSaveContent({ ...body }, quiet),
    saveContents: (items) => chapterSaveContents({ items: items.map((body) => ({ ...body })) }, quiet),
    chapterDetail: (id) => chapterDetail({ id }),
  }
}
