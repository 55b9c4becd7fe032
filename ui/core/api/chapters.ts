// Chapters, chapter content and chapter history.
import { request, type Envelope, type RequestOptions } from '../request'
import type {
  ChapterDetail,
  ChapterHistoryEntry,
  ChapterHistorySummary,
  ChapterImportPreview,
  ChapterImportResult,
  ChapterNode,
  RestoredContent,
  SavedContent,
  SavedContentItem,
} from './types'

type Body = Record<string, unknown>
const file = { loading: false, cancel: false } satisfies RequestOptions

/** The import endpoints take the book id in the address as well, when the form carries one. */
function withBookId(path: string, form: FormData): string {
  const bookId = form.get('bookId')
  if (bookId === null || bookId === undefined) return path
  return `${path}?bookId=${encodeURIComponent(String(bookId))}`
}

export const chapterDetail = (params: { id: number | string }) =>
  request.get<Envelope<ChapterDetail>>('/writing/chapter/chapterDetail', params, { loading: false, cancel: false })
/** A page of a chapter's versions (`page`, `size`), newest first, each with an excerpt only. */
export const chapterHistoryList = (params: { chapterId: number | string; page?: number; size?: number }) =>
  request.get<Envelope<ChapterHistorySummary[]>>('/writing/chapter/chapterHistoryList', params, { loading: false })
/** One version with its text (`id`). */
export const chapterHistoryDetail = (params: { id: number | string }) =>
  request.get<Envelope<ChapterHistoryEntry>>('/writing/chapter/chapterHistoryDetail', params, {
    loading: false,
    cancel: false,
  })
export const chapterAdd = (data: Body) => request.post<Envelope<ChapterNode>>('/writing/chapter/chapterAdd', data)
export const chapterUpdate = (data: Body) => request.post<Envelope<ChapterNode>>('/writing/chapter/chapterUpdate', data)
export const chapterDelete = (data: Body) => request.post<Envelope<null>>('/writing/chapter/chapterDelete', data)
export const chapterSort = (data: Body) => request.post<Envelope<null>>('/writing/chapter/chapterSort', data)
export const chapterSaveContent = (data: Body, options?: RequestOptions) =>
  request.post<Envelope<SavedContent>>('/writing/chapter/chapterSaveContent', data, { loading: false, ...options })
/** Many chapters' contents in one call; each item is decided alone (see SavedContentItem). */
export const chapterSaveContents = (data: { items: Body[] }, options?: RequestOptions) =>
  request.post<Envelope<{ results: SavedContentItem[] }>>('/writing/chapter/chapterSaveContents', data, {
    loading: false,
    ...options,
  })
export const chapterHistoryRestore = (data: { id: number | string }) =>
  request.post<Envelope<RestoredContent>>('/writing/chapter/chapterHistoryRestore', data, { loading: false })
export const chapterImportPreview = (form: FormData) =>
  request.upload<Envelope<ChapterImportPreview>>(withBookId('/writing/chapter/chapterImportPreview', form), form, file)
export const chapterImport = (form: FormData) =>
  request.upload<Envelope<ChapterImportResult>>(withBookId('/writing/chapter/chapterImport', form), form, file)
export const chapterExport = (data: Body) => request.download('/writing/chapter/chapterExport', data, file)

/** A deleted chapter in its book's recycle bin. */
export interface RecycledChapter {
  id: number
  volumeId: number
  title: string
  wordCount: number
  deleteTime: string
  volumeTitle: string
  /** Its volume is deleted too: restoring the chapter brings the volume back. */
  volumeDeleted: boolean
}
/** A deleted volume with the chapters that went with it. */
export interface RecycledVolume {
  id: number
  title: string
  wordCount: number
  deleteTime: string
  children: RecycledChapter[]
}
/** The book's deleted volumes and the chapters deleted on their own, newest deletion first. */
export const chapterRecycleList = (params: { bookId: number }) =>
  request.get<Envelope<{ volumes: RecycledVolume[]; chapters: RecycledChapter[] }>>('/writing/chapter/chapterRecycleList', params, {
    loading: false,
  })
/** Brings chapters back with their text and history (`ids`). */
export const chapterRestore = (data: { ids: number[] }) => request.post<Envelope<null>>('/writing/chapter/chapterRestore', data)
/** Removes deleted chapters for good, text and history (`ids`). */
export const chapterHardDelete = (data: { ids: number[] }) => request.post<Envelope<null>>('/writing/chapter/chapterHardDelete', data)
