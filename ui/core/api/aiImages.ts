// AI pictures: generating, the history of an author's pictures, deleting and clearing it, and
// reading a picture's bytes through the service's picture proxy (outside the request layer).
import { request, type Envelope } from '../request'
import { apiBase } from '../config'
import { useUserStore } from '../stores/user'

export type ImageScene = 'cover' | 'character' | 'world'

export interface AiImageRecord {
  id: number
  bookId?: number
  imageUrl: string
  title: string
  scene: ImageScene | string
  style: string
  prompt?: string
  createTime: string
  errorMsg: string
}

export interface AiImagePage {
  list: AiImageRecord[]
  pagination: { total: number; page: number }
}

export interface GenerateImageBody {
  scene: ImageScene
  title?: string
  prompt?: string
  negativePrompt?: string
  style?: string
  size?: string
  sketchDataUrl?: string
  bookId?: number
  model?: string
}

function compact<T extends object>(body: T): Partial<T> {
  const out: Partial<T> = {}
  for (const [key, value] of Object.entries(body) as [keyof T, T[keyof T]][])
    if (value !== undefined && value !== null && value !== '') out[key] = value
  return out
}

export const generateImage = (body: GenerateImageBody) =>
  request.post<Envelope<{ imageUrl: string; id?: number }>>('/ai/image/generate', compact(body), {
    loading: false,
    cancel: false,
    timeout: 300000,
  })

export const imageHistory = (params: { scene?: ImageScene; bookId?: number; page: number; size: number }) =>
  request.get<Envelope<AiImagePage>>('/ai/image/history', compact(params), { loading: false })

export const deleteImages = (ids: number[]) =>
  request.post<Envelope<null>>('/ai/image/delete', { ids }, { loading: false, cancel: false })

export const clearImages = (bookId?: number) =>
  request.post<Envelope<unknown>>('/ai/image/clear', compact({ bookId }), { loading: false, cancel: false })

/** The proxy address of a picture. */
export function imageProxyUrl(address: string): string {
  return `${apiBase()}/ai/image/proxy?url=${encodeURIComponent(address)}`
}

/**
 * A picture's bytes: "data:" and "blob:" addresses are read as they are, any other through the
 * proxy. An unsuccessful or JSON reply (an error envelope) throws with its message.
 */
export async function fetchImageBlob(address: string): Promise<Blob> {
  if (/^(data|blob):/i.test(address)) return (await fetch(address)).blob()
  const res = await fetch(imageProxyUrl(address), {
    headers: { Authorization: useUserStore().token ?? '' },
    credentials: 'include',
  })
  const type = res.headers.get('content-type') || ''
  if (!res.ok || type.includes('application/json')) {
    let message = ''
    try {
      const body = await res.json()
      if (typeof body?.msg === 'string') message = body.msg
    } catch {
      message = ''
    }
    throw new Error(message || `HTTP ${res.status}`)
  }
  return res.blob()
}
