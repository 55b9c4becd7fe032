// What the sync engine needs from the writing service. The engine receives it in its
// constructor: the interface passes the request-layer calls, tests a plain HTTP client.

export interface SaveContentBody {
  id: number
  title: string
  contentJson: unknown
  textContent: string
  expectedVersion: number
  runPostProcess: boolean
  historySource?: string
}

export interface ChapterCopyData {
  title?: string
  textContent?: string
  contentJson?: unknown
  contentVersion?: number
  wordCount?: number
  updateTime?: string
  summary?: string
  [extra: string]: unknown
}

export interface Envelope<T> {
  code?: unknown
  msg?: string
  data?: T
}

export interface SyncApi {
  /** GET /writing/sync/ping; resolves when the service answers with success. */
  ping(): Promise<unknown>
  /** POST /writing/chapter/chapterSaveContent; fails with the request layer's error object. */
  saveContent(body: SaveContentBody): Promise<Envelope<{ contentVersion?: number; [k: string]: unknown }> | undefined>
  /** GET /writing/chapter/chapterDetail with `id`. */
  chapterDetail(id: number): Promise<Envelope<ChapterCopyData> | undefined>
}
