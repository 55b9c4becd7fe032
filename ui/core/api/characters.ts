// Characters and character groups of the story bible.
import { request, type Envelope, type RequestOptions } from '../request'
import type { BibleCharacter, BibleGroup } from './types'

type Body = Record<string, unknown>

const quiet: RequestOptions = { loading: false, cancel: false }

export interface CharacterPageReply {
  list: BibleCharacter[]
  pagination: { page: number; size: number; total: number }
}

export const characterAdd = (data: Body) =>
  request.post<Envelope<{ id: number }>>('/writing/character/characterAdd', data, quiet)
export const characterUpdate = (data: Body, options?: RequestOptions) =>
  request.post<Envelope<null>>('/writing/character/characterUpdate', data, { ...quiet, ...options })
export const characterDelete = (data: Body) => request.post<Envelope<null>>('/writing/character/characterDelete', data, quiet)
export const characterPage = (data: Body, options?: RequestOptions) =>
  request.post<Envelope<CharacterPageReply>>('/writing/character/characterPage', data, { ...quiet, ...options })

export const characterGroupBook = (params: { bookId: number | string }, options?: RequestOptions) =>
  request.get<Envelope<BibleGroup[]>>('/writing/character_group/characterGroupBook', params, { ...quiet, ...options })
export const characterGroupAdd = (data: Body) =>
  request.post<Envelope<{ id: number }>>('/writing/character_group/characterGroupAdd', data, quiet)
export const characterGroupUpdate = (data: Body) =>
  request.post<Envelope<null>>('/writing/character_group/characterGroupUpdate', data, quiet)
export const characterGroupDelete = (data: Body) =>
  request.post<Envelope<null>>('/writing/character_group/characterGroupDelete', data, quiet)
