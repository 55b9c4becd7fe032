// The image upload helper: checks the file against the upload settings of the public
// configuration, then posts it to the service and answers with the stored file's address.
import { request, type Envelope } from './request'
import { useAppConfigStore } from '@/core/stores/appConfig'

export { rewriteUploadUrl } from './uploadUrl'

export interface UploadLimit {
  maxSizeMB?: number
  maxSizeMb?: number
  extensions?: unknown
  allowedExtensions?: unknown
  [key: string]: unknown
}

export interface UploadSettings {
  enabled?: boolean
  limits?: Record<string, UploadLimit | undefined>
}

export interface UploadImageOptions {
  maxSizeMB?: number
  scene?: string
}

export class UploadCheckError extends Error {
  constructor(message: string) {
    super(message)
    this.name = 'UploadCheckError'
  }
}

function readUploadSettings(): UploadSettings {
  try {
    const store = useAppConfigStore() as unknown as { config?: { upload?: UploadSettings }; upload?: UploadSettings }
    return store.config?.upload ?? store.upload ?? {}
  } catch (err) {
    console.warn('[upload] public configuration unavailable, using defaults', err)
    return {}
  }
}

function normaliseExtensions(value: unknown): string[] {
  if (!Array.isArray(value)) return []
  return value
    .map((entry) => (typeof entry === 'string' ? entry.trim().replace(/^\./, '').toLowerCase() : ''))
    .filter(Boolean)
}

/** Runs the checks in order and throws the first failure; answers the size limit in MB. */
export function checkImageFile(file: File | null | undefined, options: UploadImageOptions, settings: UploadSettings): void {
  const scene = options.scene || 'default'
  const limits = settings.limits && typeof settings.limits === 'object' ? settings.limits : {}
  const record: UploadLimit = limits[scene] ?? limits.default ?? {}
  const configured = record.maxSizeMB ?? record.maxSizeMb
  const maxSizeMB = typeof configured === 'number' && configured > 0 ? configured : options.maxSizeMB ?? 5

  if (!file) throw new UploadCheckError('未选择文件')
  if (settings.enabled === false) throw new UploadCheckError('上传功能暂未开放')
  if (!String(file.type || '').startsWith('image/')) throw new UploadCheckError('仅支持上传图片')
  if (file.size > maxSizeMB * 1024 * 1024) throw new UploadCheckError(`图片大小不能超过 ${maxSizeMB}MB`)
  const extensions = normaliseExtensions(record.extensions ?? record.allowedExtensions)
  if (extensions.length > 0) {
    const name = String(file.name || '')
    const dot = name.lastIndexOf('.')
    const ext = dot >= 0 ? name.slice(dot + 1).toLowerCase() : ''
    if (!extensions.includes(ext)) {
      throw new UploadCheckError(`仅支持 ${extensions.map((e) => `.${e}`).join('、')} 格式`)
    }
  }
}

export async function uploadImage(file: File | null | undefined, options: UploadImageOptions = {}): Promise<string> {
  const scene = options.scene || 'default'
  checkImageFile(file, { ...options, scene }, readUploadSettings())
  const form = new FormData()
  form.append('file', file as File)
  form.append('scene', scene)
  const reply = await request.upload<Envelope<string>>('/base/comm/upload', form, {
    cancel: false,
    loading: false,
    headers: { 'Content-Type': 'multipart/form-data' },
  })
  return reply.data
}
