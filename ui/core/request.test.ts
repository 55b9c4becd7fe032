import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { request, requestKey, resetRequestState, showErrorToast, type RequestError } from './request'
import { normalizeError, resolveErrorMessage } from './errors'
import { toast } from './notify'
import { useUserStore } from './stores/user'
import { sendJson, startServer, useOrigin, type TestServer } from './testing/httpServer'

let server: TestServer
let toasts: string[]

beforeAll(async () => {
  server = await startServer()
})
afterAll(async () => {
  await server.close()
})

beforeEach(() => {
  useOrigin(server.origin)
  localStorage.clear()
  setActivePinia(createPinia())
  server.reset()
  resetRequestState()
  toasts = []
  vi.spyOn(toast, 'error').mockImplementation((m: string) => {
    toasts.push(m)
  })
})
afterEach(() => {
  vi.restoreAllMocks()
})

function signIn(token = 'tok-1', refresh = 'ref-1') {
  const store = useUserStore()
  store.login(token, refresh, { nickname: '写手' })
  return store
}

describe('envelope success rules', () => {
  const cases: { code: unknown; ok: boolean }[] = [
    { code: undefined, ok: true },
    { code: null, ok: true },
    { code: '', ok: true },
    { code: 200, ok: true },
    { code: 1000, ok: true },
    { code: '1000', ok: true },
    { code: '200', ok: true },
    { code: 0, ok: false },
    { code: '0', ok: false },
    { code: 500, ok: false },
    { code: 201, ok: false },
  ]
  it.each(cases)('code $code → success $ok', async ({ code, ok }) => {
    const envelope: Record<string, unknown> = { msg: ok ? 'fine' : '书名不能为空', data: { id: 7 } }
    if (code !== undefined) envelope.code = code
    server.route('GET', '/api/t/env', (_req, res) => sendJson(res, envelope))
    const result = request.get('/t/env')
    if (ok) {
      await expect(result).resolves.toMatchObject({ data: { id: 7 } })
      expect(toasts).toEqual([])
    } else {
      const err = (await result.catch((e) => e)) as RequestError
      // The failed envelope itself is what the caller receives.
      expect(err).toMatchObject({ code, msg: '书名不能为空', message: '书名不能为空', data: { id: 7 }, __handled: true })
      expect(toasts).toEqual(['书名不能为空'])
    }
  })
})

describe('sending', () => {
  it('sends the access token as the whole Authorization value, also when empty, with the query sorted', async () => {
    server.route('GET', '/api/t/echo', (_req, res) => sendJson(res, { code: 200, data: null }))
    await request.get('/t/echo', { b: 2, a: [1, 2] })
    signIn('abc.def')
    await request.post('/t/echo2', { x: 1 }).catch(() => undefined)
    const [first, second] = server.requests
    expect(first.headers.authorization).toBe('')
    expect(first.query.toString()).toBe('a=1&a=2&b=2')
    expect(second.headers.authorization).toBe('abc.def')
    expect(second.json).toEqual({ x: 1 })
    expect(second.headers['content-type']).toMatch(/application\/json/)
  })

  it('builds request keys from method, path, body and query with sorted keys', () => {
    expect(requestKey('GET', '/a', undefined, { z: 1, a: [1, 2], n: { k: 'v w' } })).toBe('get&/a&&a=1&a=2&n%5Bk%5D=v%20w&z=1')
    expect(requestKey('POST', '/a', { b: 1, a: 2 }, undefined)).toBe('post&/a&a=2&b=1&')
    expect(requestKey('POST', '/a', new FormData(), undefined)).toBe('post&/a&&')
  })
})

describe('duplicate requests', () => {
  it('aborts the older of two identical GETs with ERR_CANCELED and no toast', async () => {
    let calls = 0
    server.route('GET', '/api/t/slow', (_req, res) => {
      calls += 1
      setTimeout(() => sendJson(res, { code: 200, data: calls }), 80)
    })
    const first = request.get('/t/slow', { id: 1 })
    await new Promise((r) => setTimeout(r, 20))
    const second = request.get('/t/slow', { id: 1 })
    const firstErr = await first.catch((e) => e)
    expect(firstErr.code).toBe('ERR_CANCELED')
    expect(firstErr.__handled).toBe(true)
    await expect(second).resolves.toMatchObject({ code: 200 })
    expect(toasts).toEqual([])
  })

  it('lets requests with other parameters or cancel:false run side by side', async () => {
    server.route('GET', '/api/t/slow2', (req, res) => {
      setTimeout(() => sendJson(res, { data: req.query.get("id") }), 40)
    })
    const results = await Promise.all([
      request.get('/t/slow2', { id: 1 }),
      request.get('/t/slow2', { id: 2 }),
      request.get('/t/slow2', { id: 2 }, { cancel: false }),
    ])
    expect(results.map((r: any) => r.data)).toEqual(['1', '2', '2'])
  })

  it('rejects silently when the caller aborts its own signal', async () => {
    server.route('GET', '/api/t/hang', (_req, res) => {
      setTimeout(() => sendJson(res, { data: 1 }), 200)
    })
    const controller = new AbortController()
    const pending = request.get('/t/hang', undefined, { signal: controller.signal, cancel: false })
    setTimeout(() => controller.abort(), 20)
    const err = await pending.catch((e) => e)
    expect(err).toMatchObject({ code: 'ERR_CANCELED', __handled: true })
    expect(toasts).toEqual([])
  })
})

describe('transport failures', () => {
  it.each([
    { name: 'HTTP 500 without body', status: 500, body: '', text: '服务异常，请稍后重试' },
    { name: 'HTTP 404 without body', status: 404, body: '', text: '你所访问的资源不存在' },
    { name: 'HTTP 418 (not in the table)', status: 418, body: '', text: '请求失败，请稍后重试' },
    { name: 'HTTP 400 with a JSON message', status: 400, body: { code: 4001, msg: '参数错误：title' }, text: '参数错误：title' },
    { name: 'HTTP 409 with a JSON body without text', status: 409, body: { code: 409, data: { currentVersion: 3 } }, text: '数据已被更新，请刷新后合并后重试' },
    {
      name: 'an internal-fault text only',
      status: 500,
      body: { message: "Cannot read properties of undefined (reading 'x')" },
      text: '服务异常，请稍后重试',
    },
  ])('$name → "$text"', async ({ status, body, text }) => {
    server.route('POST', '/api/t/fail', (_req, res) => {
      if (body === '') {
        res.writeHead(status)
        res.end()
      } else sendJson(res, body, status)
    })
    const err = (await request.post('/t/fail', {}).catch((e) => e)) as RequestError
    expect(err.message).toBe(text)
    expect(err.statusCode).toBe(status)
    expect(err.__handled).toBe(true)
    expect(toasts).toEqual([text])
    if (typeof body === 'object') expect(err.data).toEqual(body.data)
  })

  it('reports a time-out with its own text', async () => {
    server.route('GET', '/api/t/late', (_req, res) => {
      setTimeout(() => sendJson(res, { data: 1 }), 300)
    })
    const err = (await request.get('/t/late', undefined, { timeout: 40 }).catch((e) => e)) as RequestError
    expect(err.message).toBe('请求超时，请稍后重试')
    expect(toasts).toEqual(['请求超时，请稍后重试'])
  })

  it('reports an unreachable service as a network error', async () => {
    const gone = await startServer()
    const origin = gone.origin
    await gone.close()
    useOrigin(origin)
    const err = (await request.get('/t/none').catch((e) => e)) as RequestError
    expect(err.message).toBe('网络错误，请检查网络后重试')
    expect(toasts).toEqual(['网络错误，请检查网络后重试'])
  })

  it('with silentError shows nothing and leaves the toast to the caller, once', async () => {
    server.route('POST', '/api/t/quiet', (_req, res) => sendJson(res, { code: 500 }))
    const err = (await request.post('/t/quiet', {}, { silentError: true }).catch((e) => e)) as RequestError
    expect(toasts).toEqual([])
    expect(err.__handled).toBeFalsy()
    showErrorToast(err, '加载章节内容失败')
    showErrorToast(err, '加载章节内容失败')
    // No usable text from the service: the caller's fallback wins over the status table.
    expect(toasts).toEqual(['加载章节内容失败'])
  })
})

describe('token refresh', () => {
  function expiring(kind: 'envelope' | 'text' | 'http') {
    return (req: { headers: Record<string, unknown> }, res: any) => {
      if (req.headers.authorization === 'tok-2') return sendJson(res, { code: 200, data: 'fresh' })
      if (kind === 'envelope') return sendJson(res, { code: 401, msg: 'token expired' })
      if (kind === 'text') return sendJson(res, { code: '401', msg: 'token expired' })
      return sendJson(res, { msg: 'token expired' }, 401)
    }
  }

  it.each(['envelope', 'text', 'http'] as const)(
    'three requests meeting an expired token (%s) share one refresh and repeat once each',
    async (kind) => {
      const store = signIn()
      server.route('GET', '/api/t/a', expiring(kind))
      server.route('GET', '/api/t/b', expiring(kind))
      server.route('POST', '/api/t/c', expiring(kind))
      server.route('POST', '/api/user/login/refreshToken', (req, res) => {
        expect(req.json).toEqual({ refreshToken: 'ref-1' })
        setTimeout(() => sendJson(res, { code: 200, data: { token: 'tok-2', refreshToken: 'ref-2' } }), 30)
      })
      const results = await Promise.all([request.get('/t/a'), request.get('/t/b'), request.post('/t/c', { n: 1 })])
      expect(results.map((r: any) => r.data)).toEqual(['fresh', 'fresh', 'fresh'])
      expect(server.count('/api/user/login/refreshToken')).toBe(1)
      expect(server.requests.filter((r) => r.headers.authorization === 'tok-2').length).toBe(3)
      expect(store.token).toBe('tok-2')
      expect(store.refreshToken).toBe('ref-2')
      expect(JSON.parse(localStorage.getItem('mz-user')!).token).toBe('tok-2')
      expect(toasts).toEqual([])
    },
  )

  it('an expired reply that arrives after the pair was renewed repeats with the new token, no second refresh', async () => {
    const store = signIn()
    server.route('GET', '/api/t/quick', expiring('envelope'))
    // The slow call was sent with the old token and is refused only after the refresh is done.
    server.route('GET', '/api/t/slow', (req, res) => {
      if (req.headers.authorization === 'tok-2') return sendJson(res, { code: 200, data: 'fresh' })
      setTimeout(() => sendJson(res, { code: 401, msg: 'token expired' }), 150)
    })
    server.route('POST', '/api/user/login/refreshToken', (_req, res) =>
      sendJson(res, { code: 200, data: { token: 'tok-2', refreshToken: 'ref-2' } }),
    )
    const slow = request.get('/t/slow')
    const quick = await request.get('/t/quick')
    expect((quick as any).data).toBe('fresh')
    expect(((await slow) as any).data).toBe('fresh')
    expect(server.count('/api/user/login/refreshToken')).toBe(1)
    expect(store.refreshToken).toBe('ref-2')
    expect(toasts).toEqual([])
  })

  it('a refresh reply without refreshToken ends the session once for ten waiting requests', async () => {
    const store = signIn()
    window.history.replaceState(null, '', '/writing/12?chapter=3#p2')
    for (let i = 0; i < 10; i++) server.route('GET', `/api/t/r${i}`, (_req, res) => sendJson(res, { code: 401 }))
    server.route('POST', '/api/user/login/refreshToken', (_req, res) =>
      sendJson(res, { code: 200, data: { token: 'tok-2' } }),
    )
    const errors = await Promise.all(Array.from({ length: 10 }, (_, i) => request.get(`/t/r${i}`).catch((e) => e)))
    expect(server.count('/api/user/login/refreshToken')).toBe(1)
    for (const err of errors) expect(err).toMatchObject({ code: 401, __handled: true })
    expect(toasts).toEqual(['登录失效！请您重新登录'])
    expect(store.isLoggedIn).toBe(false)
    expect(store.token).toBe('')
    expect(store.showLoginModal).toBe(true)
    expect(store.redirectPath).toBe('/writing/12?chapter=3#p2')
  })

  it('a repeated request that expires again ends the session instead of refreshing twice', async () => {
    const store = signIn()
    server.route('GET', '/api/t/always', (_req, res) => sendJson(res, { code: 401 }))
    server.route('POST', '/api/user/login/refreshToken', (_req, res) =>
      sendJson(res, { code: 200, data: { token: 'tok-2', refreshToken: 'ref-2' } }),
    )
    const err = await request.get('/t/always').catch((e) => e)
    expect(err).toMatchObject({ code: 401, __handled: true })
    expect(server.count('/api/t/always')).toBe(2)
    expect(server.count('/api/user/login/refreshToken')).toBe(1)
    expect(store.showLoginModal).toBe(true)
    expect(toasts).toEqual(['登录失效！请您重新登录'])
  })

  it('while the sign-in dialog shows, further expired replies neither sign out nor toast', async () => {
    const store = signIn()
    store.showLoginModal = true
    store.redirectPath = '/myBooks'
    server.route('GET', '/api/t/x', (_req, res) => sendJson(res, { code: 401 }))
    server.route('POST', '/api/user/login/refreshToken', (_req, res) => sendJson(res, { code: 401 }))
    const err = await request.get('/t/x').catch((e) => e)
    expect(err).toMatchObject({ code: 401, __handled: true })
    expect(toasts).toEqual([])
    expect(store.token).toBe('tok-1')
    expect(store.isLoggedIn).toBe(true)
    expect(store.redirectPath).toBe('/myBooks')
  })

  it('without a refresh token the session ends without calling the service', async () => {
    const store = useUserStore()
    store.login('tok-1', '', {})
    server.route('GET', '/api/t/y', (_req, res) => sendJson(res, { code: 401 }))
    const err = await request.get('/t/y').catch((e) => e)
    expect(err.code).toBe(401)
    expect(server.count('/api/user/login/refreshToken')).toBe(0)
    expect(toasts).toEqual(['登录失效！请您重新登录'])
  })
})

describe('message resolution', () => {
  it.each([
    { name: 'own msg', e: { msg: ' 余额不足 ' }, f: 'x', want: '余额不足' },
    { name: 'timeout message', e: { message: 'timeout of 30000ms exceeded', msg: '慢' }, f: '', want: '请求超时，请稍后重试' },
    { name: 'timeout with fallback', e: { message: 'Timeout' }, f: '加载失败', want: '加载失败' },
    { name: 'TIMEOUT code', e: { code: 'ETIMEOUT' }, f: '', want: '请求超时，请稍后重试' },
    { name: 'network', e: { message: 'network error' }, f: '', want: '网络错误，请检查网络后重试' },
    { name: 'body msg before own message', e: { message: '外层', response: { status: 400, data: { msg: '内层' } } }, f: '', want: '内层' },
    { name: 'body error.message', e: { response: { status: 400, data: { error: { message: '错误甲' } } } }, f: '', want: '错误甲' },
    { name: 'body error text', e: { response: { status: 400, data: { error: '错误乙' } } }, f: '', want: '错误乙' },
    { name: 'body data.msg', e: { response: { status: 400, data: { data: { msg: '错误丙' } } } }, f: '', want: '错误丙' },
    { name: 'errMsg of e itself', e: { errMsg: '错误丁' }, f: '', want: '错误丁' },
    { name: 'generic status text skipped', e: { message: 'Request failed with status code 503', response: { status: 503, data: '' } }, f: '', want: '服务不可用，请稍后重试' },
    { name: 'HTTP status text skipped', e: { message: 'Bad Gateway', response: { status: 502, statusText: 'Bad Gateway', data: '' } }, f: '', want: '网关错误，请稍后重试' },
    { name: 'fallback before status table', e: { statusCode: 504 }, f: '保存失败', want: '保存失败' },
    { name: 'status from statusCode', e: { statusCode: 403 }, f: '', want: '当前账号无权限访问' },
    { name: 'status from status', e: { status: 405 }, f: '', want: '请求方式错误，请稍后重试' },
    { name: 'nothing at all', e: undefined, f: '', want: '请求失败，请稍后重试' },
    { name: 'plain text error', e: '出错了', f: '', want: '出错了' },
  ])('$name', ({ e, f, want }) => {
    expect(resolveErrorMessage(e, f)).toBe(want)
  })

  it.each([
    "Cannot read properties of undefined (reading 'id')",
    'Cannot read property of null',
    "Cannot set properties of undefined (setting 'a')",
    "Cannot destructure property 'x' of 'y' as it is undefined.",
    'undefined is not an object (evaluating a.b)',
    'null is not an object',
    'store.save is not a function',
    'list is not iterable',
    "Cannot access 'store' before initialization",
  ])('internal fault "%s" gives way to the fallback', (text) => {
    expect(resolveErrorMessage(new TypeError(text), '加载章节内容失败')).toBe('加载章节内容失败')
    expect(resolveErrorMessage({ msg: text }, '')).toBe('请求失败，请稍后重试')
  })

  it('normalises a transport error into a fresh record of its failure', () => {
    const transport = Object.assign(new Error('Network Error'), { code: 'ERR_NETWORK' })
    const e = normalizeError(transport, '')
    expect(e).toBe(transport)
    expect(e).toMatchObject({ message: '网络错误，请检查网络后重试', msg: '网络错误，请检查网络后重试', code: 'ERR_NETWORK' })
    const fresh = normalizeError(undefined, '登录失败')
    expect(fresh).toMatchObject({ message: '登录失败', msg: '登录失败' })
  })
})

describe('download', () => {
  it('answers the reply body as bytes, a JSON failure included', async () => {
    server.route('POST', '/api/t/export', (req, res) => {
      if (req.json?.id === 1) {
        res.writeHead(200, { 'Content-Type': 'text/plain' })
        res.end('第一章\n正文')
      } else sendJson(res, { code: 500, msg: '导出失败' })
    })
    const ok = await request.download('/t/export', { id: 1 })
    expect(await ok.text()).toBe('第一章\n正文')
    const failed = await request.download('/t/export', { id: 2 })
    expect(failed.type).toMatch(/application\/json/)
    expect(JSON.parse(await failed.text())).toEqual({ code: 500, msg: '导出失败' })
    expect(toasts).toEqual([])
  })
})
