// Volumes of a book.
import { request, type RequestOptions } from '../request'

type Body = Record<string, any>

export const volumeTree = (params: Body, options?: RequestOptions) =>
  request.get('/writing/volume/volumeTree', params, options)
export const volumeAdd = (data: Body) => request.post('/writing/volume/volumeAdd', data)
export const volumeUpdate = (data: Body) => request.post('/writing/volume/volumeUpdate', data)
export const volumeDelete = (data: Body) => request.post('/writing/volume/volumeDelete', data)
export const volumeSort = (data: Body) => request.post('/writing/volume/volumeSort', data)
