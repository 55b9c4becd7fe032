// A small fetch-based client of the writing service for tests and benchmarks run in
// node. Failures become the same error objects the interface's request layer hands
// out (built by its normaliser), so the sync engine sees what it sees in the app.
import { NETWORK_TEXT, TIMEOUT_TEXT, normalizeError, type RequestError } from '@/core/errors'
import type { SyncApi } from '../syncApi'

const SUCCESS_CODES = new Set<unknown>([200, 1000, '1000', '200'])

export class HttpClient {
  token = ''

  constructor(
    public origin: string,
    private readonly timeoutMs = 30_000,
  ) {}

  async call<T = any>(method: 'GET' | 'POST', path: string, payload?: Record<string, unknown>): Promise<{ code?: unknown; msg?: string; data: T }> {
    let url = `${this.origin}/api${path}`
    if (method === 'GET' && payload) url += `?${new URLSearchParams(Object.entries(payload).map(([k, v]) => [k, String(v)]))}`
    const headers: Record<string, string> = { 'content-type': 'application/json' }
    if (this.token) headers.authorization = this.token
    let response: Response
    try {
      response = await fetch(url, {
        method,
        headers,
        body: method === 'POST' ? JSON.stringify(payload ?? {}) : undefined,
        signal: AbortSignal.timeout(this.timeoutMs),
      })
    } catch (cause) {
      const timedOut = (cause as Error)?.name === 'TimeoutError'
      const transport = Object.assign(new Error(timedOut ? `timeout of ${this.timeoutMs}ms exceeded` : 'Network Error'), {
        code: timedOut ? 'ECONNABORTED' : 'ERR_NETWORK',
      })
      throw normalizeError(transport, timedOut ? TIMEOUT_TEXT : NETWORK_TEXT)
    }
    const raw = await response.text()
    let body: any = raw
    try {
      body = raw ? JSON.parse(raw) : null
    } catch {
      /* not JSON */
    }
    const httpResponse = { status: response.status, statusText: response.statusText, headers: response.headers, data: body }
    if (!response.ok) {
      throw normalizeError({ message: `Request failed with status code ${response.status}`, response: httpResponse })
    }
    const code = body && typeof body === 'object' ? body.code : undefined
    if (code === undefined || code === null || code === '' || SUCCESS_CODES.has(code)) return body
    throw normalizeError({ message: String(body?.msg ?? ''), response: httpResponse }) as RequestError
  }

  get<T = any>(path: string, params?: Record<string, unknown>) {
    return this.call<T>('GET', path, params)
  }

  post<T = any>(path: string, body?: Record<string, unknown>) {
    return this.call<T>('POST', path, body)
  }

  /** Registers a fresh author and keeps its access token. */
  async register(phone: string, password = 'secret-pass-1'): Promise<void> {
    const reply = await this.post<{ token: string }>('/user/login/register', { phone, password, loginPlatform: 'pc' })
    this.token = reply.data.token
  }
}

export function httpSyncApi(client: HttpClient): SyncApi {
  return {
    ping: () => client.get('/writing/sync/ping'),
    saveContent: (body) => client.post('/writing/chapter/chapterSaveContent', { ...body }),
    saveContents: (items) => client.post('/writing/chapter/chapterSaveContents', { items }),
    chapterDetail: (id) => client.get('/writing/chapter/chapterDetail', { id }),
  }
}
