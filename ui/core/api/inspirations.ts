// Inspirations.
import { request } from '../request'

type Body = Record<string, unknown>

export const inspirationBook = (params: Body = {}) => request.get('/writing/inspiration/inspirationBook', params)
export const inspirationInsights = () => request.get('/writing/inspiration/inspirationInsights')
export const inspirationAdd = (data: Body) => request.post('/writing/inspiration/inspirationAdd', data)
export const inspirationUpdate = (data: Body) => request.post('/writing/inspiration/inspirationUpdate', data)
export const inspirationDelete = (data: Body) => request.post('/writing/inspiration/inspirationDelete', data)
export const inspirationDailyRefresh = () => request.post('/writing/inspiration/inspirationDailyRefresh')
