import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import type http from 'node:http'
import { handleBlock, SseReader, streamAiText } from './stream'
import { useUserStore } from '../stores/user'
import { resetRequestState } from '../request'
import { sendJson, startServer, useOrigin, type TestServer } from '../testing/httpServer'

const enc = new TextEncoder()

function recorder() {
  const calls: string[] = []
  return {
    calls,
    cb: {
      onText: (t: string) => calls.push(`text:${t}`),
      onDone: () => calls.push('done'),
      onError: (m: string) => calls.push(`error:${m}`),
      onMeta: (m: unknown) => calls.push(`meta:${JSON.stringify(m)}`),
    },
  }
}

/** Feeds the byte chunks to a reader the way the stream loop does. */
function feed(chunks: Uint8Array[]) {
  const r = recorder()
  const reader = new SseReader((block) => handleBlock(block, r.cb))
  for (const c of chunks) if (!reader.push(c)) break
  return r.calls
}

describe('reading events', () => {
  it('decodes a character split between two chunks whole', () => {
    const bytes = enc.encode('data: {"text":"春风"}\n\n')
    const cut = bytes.indexOf(0xe6) + 1 // inside 春
    expect(feed([bytes.slice(0, cut), bytes.slice(cut)])).toEqual(['text:春风'])
  })

  it('gives two events of one chunk in order, and one event over three chunks once', () => {
    expect(feed([enc.encode('data: {"text":"一"}\n\ndata: {"text":"二"}\n\n')])).toEqual(['text:一', 'text:二'])
    const b = enc.encode('data: {"text":"三段"}\n\n')
    expect(feed([b.slice(0, 4), b.slice(4, 12), b.slice(12)])).toEqual(['text:三段'])
  })

  const cases: { name: string; body: string; calls: string[] }[] = [
    { name: 'an unknown event carrying text', body: 'event: other\ndata: {"text":"x"}\n\n', calls: [] },
    { name: 'a comment', body: ': keep-alive\n\n', calls: [] },
    { name: 'an error marker', body: 'data: [ERROR:额度不足]\n\n', calls: ['error:额度不足'] },
    { name: 'an error event with msg', body: 'event: error\ndata: {"msg":"坏了"}\n\n', calls: ['error:坏了'] },
    { name: 'an error event without data', body: 'event: error\n\n', calls: ['error:AI 服务异常'] },
    { name: 'plain-text meta', body: 'event: meta\ndata: hello\n\n', calls: ['meta:"hello"'] },
    { name: 'meta then done', body: 'event: meta\ndata: {"finishReason":"length"}\n\ndata: [DONE]\n\n', calls: ['meta:{"finishReason":"length"}', 'done'] },
    { name: 'several data lines', body: 'data: {"text":"a"}\ndata: {"text":"b"}\n\n', calls: [] },
    { name: 'CRLF blocks are not split', body: 'data: {"text":"a"}\r\n\r\ndata: {"text":"b"}\n\n', calls: [] },
    { name: 'a msg without text', body: 'data: {"msg":"限流"}\n\n', calls: ['error:限流'] },
    { name: 'a last block without its empty line', body: 'data: {"text":"a"}\n\ndata: {"text":"b"}', calls: ['text:a'] },
  ]
  it.each(cases)('$name', ({ body, calls }) => {
    expect(feed([enc.encode(body)])).toEqual(calls)
  })
})

describe('streamAiText against a server', () => {
  let server: TestServer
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
    resetRequestState()
    server.reset()
  })

  async function run(signal?: AbortSignal) {
    const r = recorder()
    await streamAiText('ai/ai/stream', { scene: 'chat_with_context', model: undefined, bookId: 3 }, r.cb.onText, r.cb.onDone, r.cb.onError, r.cb.onMeta, signal)
    return r.calls
  }

  function sse(res: http.ServerResponse, parts: string[], end = true) {
    res.writeHead(200, { 'Content-Type': 'text/event-stream' })
    for (const p of parts) res.write(p)
    if (end) res.end()
  }

  it('sends the body without absent fields and ends once without [DONE]', async () => {
    useUserStore().login('tok-a', 'ref-a', { nickname: 'x' })
    server.route('POST', '/api/ai/ai/stream', (_req, res) => sse(res, ['data: {"text":"甲"}\n\ndata: {"text":"乙"}\n\n', 'data: {"text":"丙"}']))
    expect(await run()).toEqual(['text:甲', 'text:乙', 'done'])
    const sent = server.requests[0]
    expect(sent.headers.authorization).toBe('tok-a')
    expect(sent.json).toEqual({ scene: 'chat_with_context', bookId: 3 })
  })

  it('ignores everything after the first ending', async () => {
    server.route('POST', '/api/ai/ai/stream', (_req, res) =>
      sse(res, ['data: {"msg":"先错"}\n\ndata: {"text":"后文"}\n\ndata: [DONE]\n\n']),
    )
    expect(await run()).toEqual(['error:先错'])
  })

  it('reports a long plain 500 body by its status, a short one by its text, an envelope by msg', async () => {
    server.route('POST', '/api/ai/ai/stream', (_req, res) => {
      res.writeHead(500, { 'Content-Type': 'text/plain' })
      res.end('x'.repeat(250))
    })
    expect(await run()).toEqual(['error:请求失败: 500'])
    server.route('POST', '/api/ai/ai/stream', (_req, res) => {
      res.writeHead(502, { 'Content-Type': 'text/plain' })
      res.end('bad gateway')
    })
    expect(await run()).toEqual(['error:bad gateway'])
    server.route('POST', '/api/ai/ai/stream', (_req, res) => sendJson(res, { code: 429, msg: 'AI 请求过于频繁' }, 429))
    expect(await run()).toEqual(['error:AI 请求过于频繁'])
  })

  it('refreshes the token once after a 401 and asks again', async () => {
    useUserStore().login('old', 'ref-1', { nickname: 'x' })
    server.route('POST', '/api/user/login/refreshToken', (_req, res) => sendJson(res, { code: 200, data: { token: 'new', refreshToken: 'ref-2' } }))
    server.route('POST', '/api/ai/ai/stream', (req, res) => {
      if (req.headers.authorization !== 'new') return sendJson(res, { code: 401, msg: '登录已过期' }, 401)
      sse(res, ['data: {"text":"好"}\n\ndata: [DONE]\n\n'])
    })
    expect(await run()).toEqual(['text:好', 'done'])
    expect(server.count('/api/ai/ai/stream')).toBe(2)
    // A second refusal is reported, not retried again.
    server.route('POST', '/api/ai/ai/stream', (_req, res) => sendJson(res, { code: 401, msg: '登录已过期' }, 401))
    expect(await run()).toEqual(['error:登录已过期'])
  })

  it('ends an aborted stream through onDone', async () => {
    const controller = new AbortController()
    server.route('POST', '/api/ai/ai/stream', (_req, res) => {
      sse(res, ['data: {"text":"开头"}\n\n'], false)
      setTimeout(() => controller.abort(), 50)
    })
    expect(await run(controller.signal)).toEqual(['text:开头', 'done'])
  })
})
