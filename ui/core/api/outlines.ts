// Outlines of the story bible.
import { request } from '../request'

type Body = Record<string, unknown>

export const outlineTree = (params: Body) => request.get('/writing/outline/outlineTree', params)
export const outlineAdd = (data: Body) => request.post('/writing/outline/outlineAdd', data)
export const outlineUpdate = (data: Body) => request.post('/writing/outline/outlineUpdate', data)
export const outlineDelete = (data: Body) => request.post('/writing/outline/outlineDelete', data)
