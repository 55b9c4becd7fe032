// Outlines of the story bible.
import { request, type Envelope, type RequestOptions } from '../request'
import type { OutlineNode } from './types'

type Body = Record<string, unknown>
const quiet: RequestOptions = { loading: false, cancel: false }

export const outlineTree = (params: Body, options?: RequestOptions) =>
  request.get<Envelope<OutlineNode[]>>('/writing/outline/outlineTree', params, { ...quiet, ...options })
export const outlineAdd = (data: Body) => request.post<Envelope<{ id: number }>>('/writing/outline/outlineAdd', data, quiet)
export const outlineUpdate = (data: Body, options?: RequestOptions) =>
  request.post<Envelope<null>>('/writing/outline/outlineUpdate', data, { ...quiet, ...options })
export const outlineDelete = (data: Body) => request.post<Envelope<null>>('/writing/outline/outlineDelete', data, quiet)
