// Volumes of a book.
import { request, type Envelope, type RequestOptions } from '../request'
import type { Volume, VolumeNode } from './types'

type Body = Record<string, unknown>

export const volumeTree = (params: { bookId: number | string }, options?: RequestOptions) =>
  request.get<Envelope<VolumeNode[]>>('/writing/volume/volumeTree', params, options)
export const volumeAdd = (data: Body) => request.post<Envelope<Volume>>('/writing/volume/volumeAdd', data)
export const volumeUpdate = (data: Body) => request.post<Envelope<Volume>>('/writing/volume/volumeUpdate', data)
export const volumeDelete = (data: Body) => request.post<Envelope<null>>('/writing/volume/volumeDelete', data)
export const volumeSort = (data: Body) => request.post<Envelope<null>>('/writing/volume/volumeSort', data)
/** Brings deleted volumes back with the chapters that went with them (`ids`). */
export const volumeRestore = (data: { ids: number[] }) => request.post<Envelope<null>>('/writing/volume/volumeRestore', data)
/** Removes deleted volumes and their chapters for good (`ids`). */
export const volumeHardDelete = (data: { ids: number[] }) => request.post<Envelope<null>>('/writing/volume/volumeHardDelete', data)
