// Books: one function per endpoint of the writing service.
import { request, type RequestOptions } from '../request'

type Body = Record<string, any>
const file = { loading: false, cancel: false } satisfies RequestOptions

export const bookDetail = (params: { id: number | string }, options?: RequestOptions) =>
  request.get('/writing/book/bookDetail', params, options)
export const bookPage = (data: Body) => request.post('/writing/book/bookPage', data)
export const bookList = (data: Body = {}) => request.post('/writing/book/bookList', data)
export const bookAdd = (data: Body) => request.post('/writing/book/bookAdd', data)
export const bookUpdate = (data: Body) => request.post('/writing/book/bookUpdate', data)
export const bookDelete = (data: Body) => request.post('/writing/book/bookDelete', data)
export const bookRecyclePage = (data: Body) => request.post('/writing/book/bookRecyclePage', data)
export const bookRestore = (data: Body) => request.post('/writing/book/bookRestore', data)
export const bookHardDelete = (data: Body) => request.post('/writing/book/bookHardDelete', data)
export const bookExport = (data: Body) => request.download('/writing/book/bookExport', data, file)
export const bookImportPreview = (form: FormData) => request.upload('/writing/book/bookImportPreview', form, file)
export const bookImport = (form: FormData) => request.upload('/writing/book/bookImport', form, file)
