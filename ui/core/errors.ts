// Turning any failure into the one error object callers receive, and choosing its message.

export interface HttpResponse {
  status: number
  statusText: string
  headers: Headers
  data: unknown
}

export interface RequestError {
  message: string
  msg: string
  code?: unknown
  statusCode?: number
  response?: HttpResponse
  originalError?: unknown
  __handled?: boolean
  data?: unknown
  [key: string]: unknown
}

export const STATUS_MESSAGES: Record<number, string> = {
  400: '请求失败，请稍后重试',
  401: '登录失效，请重新登录',
  403: '当前账号无权限访问',
  404: '你所访问的资源不存在',
  405: '请求方式错误，请稍后重试',
  408: '请求超时，请稍后重试',
  409: '数据已被更新，请刷新后合并后重试',
  500: '服务异常，请稍后重试',
  502: '网关错误，请稍后重试',
  503: '服务不可用，请稍后重试',
  504: '网关超时，请稍后重试',
}
export const DEFAULT_FAILURE_TEXT = '请求失败，请稍后重试'
export const TIMEOUT_TEXT = '请求超时，请稍后重试'
export const NETWORK_TEXT = '网络错误，请检查网络后重试'

const GENERIC_STATUS_TEXT = /^Request failed with status code \d+$/i
const INTERNAL_FAULTS: RegExp[] = [
  /^Cannot read (properties|property) of/i,
  /^Cannot set (properties|property) of/i,
  /^Cannot destructure property/i,
  /^undefined is not an object/i,
  /^null is not an object/i,
  / is not a function$/i,
  / is not iterable$/i,
  /^Cannot access .+ before initialization$/i,
]

// The normaliser writes `message` and `msg` into the object it hands out. When that object is
// resolved again (a caller's own toast with its own fallback), the texts we wrote ourselves must
// not count as the service's message, so the originals are remembered here.
const originals = new WeakMap<object, { msg: unknown; message: unknown }>()

type Fields = Record<string, unknown>

function isObject(value: unknown): value is Fields {
  return typeof value === 'object' && value !== null
}

function field(value: unknown, key: string): unknown {
  return isObject(value) ? value[key] : undefined
}

function isPlainObject(value: unknown): value is Fields {
  if (!isObject(value) || Array.isArray(value)) return false
  const proto = Object.getPrototypeOf(value)
  return proto === Object.prototype || proto === null
}

function ownField(obj: Fields, name: 'msg' | 'message'): unknown {
  const saved = originals.get(obj)
  return saved ? saved[name] : obj[name]
}

function statusTextOf(e: unknown): string {
  if (!isObject(e)) return ''
  const text = field(e.response, 'statusText')
  return typeof text === 'string' ? text.trim() : ''
}

export function isInternalFault(text: string): boolean {
  return INTERNAL_FAULTS.some((re) => re.test(text))
}

function usable(value: unknown, genericStatusText: string): string {
  if (typeof value !== 'string') return ''
  const text = value.trim()
  if (!text) return ''
  if (GENERIC_STATUS_TEXT.test(text)) return ''
  if (genericStatusText && text.toLowerCase() === genericStatusText.toLowerCase()) return ''
  if (isInternalFault(text)) return ''
  return text
}

function firstUsable(source: unknown, generic: string): string {
  if (!isObject(source)) return ''
  const candidates: unknown[] = [
    ownField(source, 'msg'),
    ownField(source, 'message'),
    source.errMsg,
    source.errorMessage,
    typeof source.error === 'string' ? source.error : field(source.error, 'message'),
    field(source.error, 'msg'),
    field(source.data, 'msg'),
    field(source.data, 'message'),
  ]
  for (const candidate of candidates) {
    const text = usable(candidate, generic)
    if (text) return text
  }
  return ''
}

function statusOf(e: unknown): number | undefined {
  if (!isObject(e)) return undefined
  const candidates = [field(e.response, 'status'), e.statusCode, e.status]
  for (const c of candidates) {
    const n = typeof c === 'string' && /^\d+$/.test(c) ? Number(c) : c
    if (typeof n === 'number' && Number.isFinite(n) && n > 0) return n
  }
  return undefined
}

export function resolveErrorMessage(e: unknown, fallback = ''): string {
  const f = (fallback ?? '').trim()
  const generic = statusTextOf(e)
  if (isObject(e)) {
    const message = ownField(e, 'message')
    const messageText = typeof message === 'string' ? message : ''
    const code = e.code === undefined || e.code === null ? '' : String(e.code)
    if (/timeout/i.test(messageText) || /TIMEOUT/i.test(code)) return f || TIMEOUT_TEXT
    if (/network error/i.test(messageText)) return f || NETWORK_TEXT
    const own = usable(ownField(e, 'msg'), generic)
    if (own) return own
    const fromBody = firstUsable(field(e.response, 'data'), generic)
    if (fromBody) return fromBody
    const fromSelf = firstUsable(e, generic)
    if (fromSelf) return fromSelf
  } else {
    const text = usable(e, '')
    if (text) return text
  }
  if (f) return f
  const status = statusOf(e)
  return (status !== undefined && STATUS_MESSAGES[status]) || DEFAULT_FAILURE_TEXT
}

export function normalizeError(e: unknown, fallback = ''): RequestError {
  const response: HttpResponse | undefined = isObject(e) && isObject(e.response) ? (e.response as unknown as HttpResponse) : undefined
  const body = response?.data
  let base: Fields
  if (isPlainObject(body)) base = body
  else if (isObject(e)) base = e
  else base = {}

  const message = resolveErrorMessage(e, fallback)
  if (!originals.has(base)) originals.set(base, { msg: base.msg, message: base.message })
  const saved = originals.get(base)!
  const ownMsg = typeof saved.msg === 'string' && saved.msg.trim() ? saved.msg : ''

  const status = response?.status ?? (isObject(e) && typeof e.statusCode === 'number' ? e.statusCode : undefined)
  let code: unknown
  if (base.code !== undefined && base.code !== null && base.code !== '') code = base.code
  else if (isPlainObject(body) && body.code !== undefined && body.code !== null && body.code !== '') code = body.code
  else if (isObject(e) && e.code !== undefined && e.code !== null && e.code !== '') code = e.code
  else code = status

  writeField(base, 'message', message)
  writeField(base, 'msg', ownMsg || message)
  if (status !== undefined) base.statusCode = status
  if (code !== undefined) base.code = code
  if (response) base.response = response
  if (base !== e && e !== undefined && base.originalError === undefined) base.originalError = e
  return base as RequestError
}

// Error instances keep `message` as an own writable property; other objects take a plain field.
function writeField(target: Fields, key: string, value: unknown): void {
  try {
    target[key] = value
  } catch {
    Object.defineProperty(target, key, { value, writable: true, configurable: true, enumerable: true })
  }
}

export function isCanceled(e: unknown): boolean {
  return isObject(e) && e.code === 'ERR_CANCELED'
}
