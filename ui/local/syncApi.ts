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

/** One item of a batch save's answer: code 200 with the accepted save, else that item's refusal. */
export interface SaveContentsItem {
  id?: unknown
  code?: unknown
  msg?: string
  data?: unknown
}

export interface SyncApi {
  /** GET /writing/sync/ping; resolves when the service answers with success. */
  ping(): Promise<unknown>
  /** POST /writing/chapter/chapterSaveContent; fails with the request layer's error object. */
  saveContent(body: SaveContentBody): Promise<Envelope<{ contentVersion?: number; [k: string]: unknown }> | undefined>
  /**
   * POST /writing/chapter/chapterSaveContents: many saves in one call, answered item by item in
   * the order sent. Without it a flush sends each chapter on its own.
   */
  saveContents?(items: SaveContentBody[]): Promise<Envelope<{ results?: SaveContentsItem[] }> | undefined>
  /** GET /writing/chapter/chapterDetail with `id`. */
  chapterDetail(id: number): Promise<Envelope<ChapterCopyData> | undefined>
}
