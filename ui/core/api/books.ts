// Books: one function per endpoint of the writing service.
import { request, type Envelope, type RequestOptions } from '../request'
import type { Book, BookImportPreview, BookImportResult, Page } from './types'

type Body = Record<string, unknown>
const file = { loading: false, cancel: false } satisfies RequestOptions

export const bookDetail = (params: { id: number | string }, options?: RequestOptions) =>
  request.get<Envelope<Book>>('/writing/book/bookDetail', params, options)
export const bookPage = (data: { page: number; size: number }) => request.post<Envelope<Page<Book>>>('/writing/book/bookPage', data)
export const bookList = (data: Body = {}) => request.post<Envelope<Book[]>>('/writing/book/bookList', data)
export const bookAdd = (data: Body) => request.post<Envelope<Book>>('/writing/book/bookAdd', data)
export const bookUpdate = (data: Body) => request.post<Envelope<Book>>('/writing/book/bookUpdate', data)
export const bookDelete = (data: Body) => request.post<Envelope<null>>('/writing/book/bookDelete', data)
export const bookRecyclePage = (data: { page: number; size: number }) =>
  request.post<Envelope<Page<Book>>>('/writing/book/bookRecyclePage', data)
export const bookRestore = (data: Body) => request.post<Envelope<null>>('/writing/book/bookRestore', data)
export const bookHardDelete = (data: Body) => request.post<Envelope<null>>('/writing/book/bookHardDelete', data)
export const bookExport = (data: Body) => request.download('/writing/book/bookExport', data, file)
export const bookImportPreview = (form: FormData) =>
  request.upload<Envelope<BookImportPreview>>('/writing/book/bookImportPreview', form, file)
export const bookImport = (form: FormData) => request.upload<Envelope<BookImportResult>>('/writing/book/bookImport', form, file)
