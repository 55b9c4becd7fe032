// Inspirations: the author's notes (of the account, not of a book) and their insights.
import { request, type Envelope, type RequestOptions } from '../request'
import type { Inspiration, InspirationInsights } from './types'

type Body = Record<string, unknown>
const quiet: RequestOptions = { loading: false, cancel: false }
const opts = (options?: RequestOptions) => ({ ...quiet, ...options })

export const inspirationBook = (params: Body = {}, options?: RequestOptions) =>
  request.get<Envelope<Inspiration[]>>('/writing/inspiration/inspirationBook', params, opts(options))
export const inspirationInsights = (options?: RequestOptions) =>
  request.get<Envelope<InspirationInsights>>('/writing/inspiration/inspirationInsights', undefined, opts(options))
export const inspirationAdd = (data: Body, options?: RequestOptions) =>
  request.post<Envelope<Inspiration>>('/writing/inspiration/inspirationAdd', data, opts(options))
export const inspirationUpdate = (data: Body, options?: RequestOptions) =>
  request.post<Envelope<Inspiration | null>>('/writing/inspiration/inspirationUpdate', data, opts(options))
export const inspirationDelete = (data: Body, options?: RequestOptions) =>
  request.post<Envelope<null>>('/writing/inspiration/inspirationDelete', data, opts(options))
export const inspirationDailyRefresh = (options?: RequestOptions) =>
  request.post<Envelope<InspirationInsights>>('/writing/inspiration/inspirationDailyRefresh', {}, opts(options))
