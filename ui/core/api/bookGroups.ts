// Book groups of the shelf.
import { request, type Envelope } from '../request'
import type { BookGroup } from './types'

export const bookGroupList = () => request.get<Envelope<BookGroup[]>>('/writing/book_group/bookGroupList')
export const bookGroupAdd = (data: { title: string }) =>
  request.post<Envelope<{ id: number; title: string }>>('/writing/book_group/bookGroupAdd', data)
export const bookGroupUpdate = (data: { id: number; title: string }) =>
  request.post<Envelope<null>>('/writing/book_group/bookGroupUpdate', data)
export const bookGroupDelete = (data: { ids: number[] }) => request.post<Envelope<null>>('/writing/book_group/bookGroupDelete', data)
