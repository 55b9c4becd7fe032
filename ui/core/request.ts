// The request client every feature uses to talk to the writing service. Built on fetch: the
// duplicate-request map and the per-call time limit both need nothing more than AbortController.
import { apiBase } from './config'
import {
  normalizeError,
  NETWORK_TEXT,
  TIMEOUT_TEXT,
  type HttpResponse,
  type RequestError,
} from './errors'
import { lowerLoading, raiseLoading } from './loadingMask'
import { toast } from './notify'
import { stringifyQuery } from './querystring'
import { useUserStore } from './stores/user'

export { resolveErrorMessage, normalizeError } from './errors'
export type { RequestError, HttpResponse } from './errors'

export const SUCCESS = 200
export const OVERDUE = 401
export const TIMEOUT = 30000

export const SESSION_EXPIRED_TOAST = '登录失效！请您重新登录'
const SESSION_EXPIRED_TEXT = '登录失效，请重新登录'
const REFRESH_PATH = '/user/login/refreshToken'
const EXPIRY_HOLD_MS = 800

export interface RequestOptions {
  /** Enter the duplicate-request map so that a newer identical request aborts this one. */
  cancel?: boolean
  /** Count this request in the full-screen loading mask. */
  loading?: boolean
  /** Build the error object on failure but show no toast. */
  silentError?: boolean
  /** Time limit in ms. */
  timeout?: number
  /** The caller's own abort signal (pass cancel: false with it). */
  signal?: AbortSignal
  headers?: Record<string, string>
  /** Set by download: the reply body is returned as raw bytes. */
  responseType?: 'json' | 'bytes'
  /** Set once a request has been repeated after a token refresh. */
  _retry?: boolean
}

/** Every reply of the service: `code` 200 and the endpoint's `data`, or a failure code and `msg`. */
export interface Envelope<T = unknown> {
  code?: number | string | null
  msg?: string
  data: T
  [key: string]: unknown
}

type Method = 'GET' | 'POST' | 'PUT' | 'DELETE'

interface RequestConfig {
  method: Method
  url: string
  params?: unknown
  data?: unknown
  /** The access token the last attempt carried. */
  sentToken?: string
  options: RequestOptions
}

/** The cancellation error: what a request aborted by the map or by its caller rejects with. */
export class CanceledError extends Error {
  code = 'ERR_CANCELED'
  __handled = true
  constructor(message = 'canceled') {
    super(message)
    this.name = 'CanceledError'
  }
}

class TransportError extends Error {
  code: string
  response?: HttpResponse
  constructor(message: string, code: string, response?: HttpResponse) {
    super(message)
    this.name = 'TransportError'
    this.code = code
    this.response = response
  }
}

const pending = new Map<string, AbortController>()
let sharedRefresh: Promise<void> | null = null
let expiryHeld = false

export function isSuccessCode(code: unknown): boolean {
  if (code === undefined || code === null || code === '') return true
  return code === 200 || code === 1000 || code === '1000' || code === '200'
}

export function isOverdueCode(code: unknown): boolean {
  return code === OVERDUE || code === '401'
}

export function requestKey(method: string, url: string, data: unknown, params: unknown): string {
  return [method.toLowerCase(), url, stringifyQuery(data), stringifyQuery(params)].join('&')
}

function buildUrl(url: string, params: unknown): string {
  const absolute = /^https?:\/\//i.test(url) ? url : `${apiBase()}${url.startsWith('/') ? '' : '/'}${url}`
  const query = stringifyQuery(params)
  if (!query) return absolute
  return `${absolute}${absolute.includes('?') ? '&' : '?'}${query}`
}

function isFormData(value: unknown): value is FormData {
  return typeof FormData !== 'undefined' && value instanceof FormData
}

async function readBody(res: Response, bytes: boolean): Promise<unknown> {
  const type = res.headers.get('content-type') || ''
  if (bytes && res.ok) return res.blob()
  const text = await res.text()
  if (/json/i.test(type) || /^\s*[[{]/.test(text)) {
    try {
      return text.trim() ? JSON.parse(text) : undefined
    } catch {
      return text
    }
  }
  return text
}

async function transport(cfg: RequestConfig, controller: AbortController): Promise<HttpResponse> {
  const { options } = cfg
  const store = useUserStore()
  const headers = new Headers()
  for (const [name, value] of Object.entries(options.headers ?? {})) {
    // fetch writes the multipart boundary itself; a hand-set multipart type would lose it.
    if (name.toLowerCase() === 'content-type' && /multipart\/form-data/i.test(value) && isFormData(cfg.data)) continue
    headers.set(name, value)
  }
  cfg.sentToken = store.token ?? ''
  headers.set('Authorization', cfg.sentToken)
  let body: BodyInit | undefined
  if (cfg.method === 'POST' || cfg.method === 'PUT') {
    if (isFormData(cfg.data)) body = cfg.data
    else {
      if (!headers.has('Content-Type')) headers.set('Content-Type', 'application/json')
      body = cfg.data === undefined ? undefined : JSON.stringify(cfg.data)
    }
  }
  headers.set('Accept', 'application/json, text/plain, */*')

  const limit = options.timeout && options.timeout > 0 ? options.timeout : TIMEOUT
  let timedOut = false
  const timer = setTimeout(() => {
    timedOut = true
    controller.abort()
  }, limit)
  const callerSignal = options.signal
  const onCallerAbort = () => controller.abort()
  if (callerSignal) {
    if (callerSignal.aborted) controller.abort()
    else callerSignal.addEventListener('abort', onCallerAbort, { once: true })
  }

  const aborted = () => {
    if (timedOut) return new TransportError(`timeout of ${limit}ms exceeded`, 'ECONNABORTED')
    return new CanceledError()
  }
  try {
    if (controller.signal.aborted) throw aborted()
    let res: Response
    try {
      res = await fetch(buildUrl(cfg.url, cfg.params), {
        method: cfg.method,
        headers,
        body,
        credentials: 'include',
        signal: controller.signal,
      })
    } catch (err) {
      if (controller.signal.aborted) throw aborted()
      throw new TransportError('Network Error', 'ERR_NETWORK')
    }
    let data: unknown
    try {
      data = await readBody(res, options.responseType === 'bytes')
    } catch {
      if (controller.signal.aborted) throw aborted()
      throw new TransportError('Network Error', 'ERR_NETWORK')
    }
    const response: HttpResponse = { status: res.status, statusText: res.statusText, headers: res.headers, data }
    if (res.status < 200 || res.status >= 300) {
      throw new TransportError(
        `Request failed with status code ${res.status}`,
        res.status >= 500 ? 'ERR_BAD_RESPONSE' : 'ERR_BAD_REQUEST',
        response,
      )
    }
    return response
  } finally {
    clearTimeout(timer)
    callerSignal?.removeEventListener('abort', onCallerAbort)
  }
}

async function send<T>(cfg: RequestConfig): Promise<T> {
  const { options } = cfg
  if (options.cancel === undefined) options.cancel = true
  const controller = new AbortController()
  let key: string | null = null
  if (options.cancel) {
    key = requestKey(cfg.method, cfg.url, cfg.data, cfg.params)
    const earlier = pending.get(key)
    if (earlier) {
      earlier.abort()
      pending.delete(key)
    }
    pending.set(key, controller)
  }
  if (options.loading === undefined) options.loading = false
  if (options.loading) raiseLoading()

  const release = () => {
    if (key !== null && pending.get(key) === controller) pending.delete(key)
    if (options.loading) lowerLoading()
  }

  let response: HttpResponse
  try {
    response = await transport(cfg, controller)
  } catch (err) {
    release()
    return handleFailure<T>(cfg, err)
  }
  release()
  return handleReply<T>(cfg, response)
}

function handleReply<T>(cfg: RequestConfig, response: HttpResponse): Promise<T> {
  const body = response.data as Envelope | null
  if (cfg.options.responseType === 'bytes') return Promise.resolve(body as T)
  const code = body !== null && typeof body === 'object' ? body.code : undefined
  if (isOverdueCode(code)) return refreshAndRepeat<T>(cfg, body)
  if (!isSuccessCode(code)) return Promise.reject(fail(cfg, body, ''))
  return Promise.resolve(body as T)
}

function handleFailure<T>(cfg: RequestConfig, err: unknown): Promise<T> {
  // Anything may arrive here: the transport's own errors, aborts, or a thrown reply.
  const e = err as (Error & { code?: unknown; response?: HttpResponse; __handled?: boolean }) | null | undefined
  if (e instanceof CanceledError || e?.code === 'ERR_CANCELED') {
    e.__handled = true
    return Promise.reject(e)
  }
  const message = typeof e?.message === 'string' ? e.message : ''
  if (/timeout/i.test(message) || e?.code === 'ECONNABORTED') return Promise.reject(fail(cfg, e, TIMEOUT_TEXT))
  if (/Network Error/i.test(message)) return Promise.reject(fail(cfg, e, NETWORK_TEXT))
  if (e?.response?.status === OVERDUE) return refreshAndRepeat<T>(cfg, e)
  return Promise.reject(fail(cfg, e, ''))
}

function fail(cfg: RequestConfig, err: unknown, fallback: string): RequestError {
  const e = normalizeError(err, fallback)
  if (!cfg.options.silentError) showErrorToast(e, fallback)
  return e
}

async function refreshAndRepeat<T>(cfg: RequestConfig, failure: unknown): Promise<T> {
  if (cfg.options._retry || cfg.url.includes(REFRESH_PATH)) throw expire(failure)
  cfg.options._retry = true
  try {
    await refreshTokens(cfg.sentToken)
  } catch {
    throw expire(failure)
  }
  return send<T>(cfg)
}

/**
 * Exchanges the refresh token for a new pair; every caller meeting an expired token shares one call.
 * A caller whose refused request carried `staleToken` needs no exchange when the pair has already
 * been renewed since (its reply was merely slower than the refresh): it repeats with the new token.
 */
export function refreshTokens(staleToken?: string): Promise<void> {
  const current = useUserStore().token
  if (!sharedRefresh && staleToken !== undefined && current && current !== staleToken) return Promise.resolve()
  if (!sharedRefresh) {
    sharedRefresh = runRefresh().finally(() => {
      sharedRefresh = null
    })
  }
  return sharedRefresh
}

async function runRefresh(): Promise<void> {
  const store = useUserStore()
  const refreshToken = store.refreshToken
  if (!refreshToken) throw normalizeError(new Error(SESSION_EXPIRED_TEXT), SESSION_EXPIRED_TEXT)
  const reply = await request.post<Envelope<{ token?: unknown; refreshToken?: unknown }>>(
    REFRESH_PATH,
    { refreshToken },
    { loading: false, cancel: false, silentError: true },
  )
  const data = reply?.data
  const token = data?.token
  const nextRefresh = data?.refreshToken
  if (typeof token !== 'string' || !token || typeof nextRefresh !== 'string' || !nextRefresh) {
    throw normalizeError(new Error(SESSION_EXPIRED_TEXT), SESSION_EXPIRED_TEXT)
  }
  store.setToken(token, nextRefresh)
}

function expire(failure: unknown): RequestError {
  endExpiredSession()
  const e = normalizeError(failure, SESSION_EXPIRED_TEXT)
  e.code = OVERDUE
  e.__handled = true
  return e
}

function currentLocation(): string {
  if (typeof window === 'undefined' || !window.location) return ''
  const { pathname, search, hash } = window.location
  return `${pathname || '/'}${search || ''}${hash || ''}`
}

/** Signs out after an unrepairable expiry: once per 800 ms, and never while the dialog shows. */
export function endExpiredSession(): void {
  const store = useUserStore()
  if (expiryHeld || store.showLoginModal) return
  expiryHeld = true
  store.logout()
  if (!store.redirectPath) store.redirectPath = currentLocation()
  store.showLoginModal = true
  toast.error(SESSION_EXPIRED_TOAST)
  setTimeout(() => {
    expiryHeld = false
  }, EXPIRY_HOLD_MS)
}

/** Shows one error toast for an error (unless already shown) and returns the normalised object. */
export function showErrorToast(err: unknown, fallback = ''): RequestError {
  const e = normalizeError(err, fallback)
  if (!e.__handled) {
    toast.error(e.message)
    e.__handled = true
  }
  return e
}

function opts(options?: RequestOptions): RequestOptions {
  return { ...(options ?? {}) }
}

export const request = {
  get<T = Envelope>(url: string, params?: unknown, options?: RequestOptions): Promise<T> {
    return send<T>({ method: 'GET', url, params, options: opts(options) })
  },
  post<T = Envelope>(url: string, data?: unknown, options?: RequestOptions): Promise<T> {
    return send<T>({ method: 'POST', url, data, options: opts(options) })
  },
  put<T = Envelope>(url: string, data?: unknown, options?: RequestOptions): Promise<T> {
    return send<T>({ method: 'PUT', url, data, options: opts(options) })
  },
  delete<T = Envelope>(url: string, params?: unknown, options?: RequestOptions): Promise<T> {
    return send<T>({ method: 'DELETE', url, params, options: opts(options) })
  },
  upload<T = Envelope>(url: string, form: FormData, options?: RequestOptions): Promise<T> {
    return send<T>({ method: 'POST', url, data: form, options: opts(options) })
  },
  download(url: string, data?: unknown, options?: RequestOptions): Promise<Blob> {
    return send<Blob>({ method: 'POST', url, data, options: { ...opts(options), responseType: 'bytes' } })
  },
}

export default request

/** Test hook: forget in-flight bookkeeping between test cases. */
export function resetRequestState(): void {
  for (const controller of pending.values()) controller.abort()
  pending.clear()
  sharedRefresh = null
  expiryHeld = false
}
