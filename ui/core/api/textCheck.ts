// The text check of the editor aids.
import { request, type Envelope } from '../request'
import type { TextCheckResult } from './types'

export const check = (data: { content: string }) =>
  request.post<Envelope<TextCheckResult>>('/writing/utility/check', data, { loading: false, cancel: false, silentError: true })
