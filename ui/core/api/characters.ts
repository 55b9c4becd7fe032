// Characters and character groups of the story bible.
import { request, type RequestOptions } from '../request'

type Body = Record<string, unknown>

export const characterAdd = (data: Body) => request.post('/writing/character/characterAdd', data)
export const characterUpdate = (data: Body) => request.post('/writing/character/characterUpdate', data)
export const characterDelete = (data: Body) => request.post('/writing/character/characterDelete', data)
export const characterPage = (data: Body, options?: RequestOptions) =>
  request.post('/writing/character/characterPage', data, options)

export const characterGroupBook = (params: { bookId: number | string }) =>
  request.get('/writing/character_group/characterGroupBook', params)
export const characterGroupAdd = (data: Body) => request.post('/writing/character_group/characterGroupAdd', data)
export const characterGroupUpdate = (data: Body) => request.post('/writing/character_group/characterGroupUpdate', data)
export const characterGroupDelete = (data: Body) => request.post('/writing/character_group/characterGroupDelete', data)
