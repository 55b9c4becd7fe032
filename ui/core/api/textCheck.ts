// The text check of the editor aids.
import { request } from '../request'

export const check = (data: Record<string, unknown>) => request.post('/writing/utility/check', data, { loading: false })
