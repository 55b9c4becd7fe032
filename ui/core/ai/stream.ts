// The streamed AI call: POSTs the request and reads the service's Server-Sent Events as they
// arrive, handing each piece of text to the caller. Every outcome, failures included, arrives
// through exactly one of onDone / onError; the returned promise never rejects.
import { apiBase } from '../config'
import { refreshTokens } from '../request'
import { useUserStore } from '../stores/user'

export interface AiRequestBody {
  scene: string
  variables?: Record<string, unknown>
  bookId?: number
  chapterId?: number
  model?: string
  sessionId?: string
  draftId?: number
  maxOutputTokens?: number
  [key: string]: unknown
}

export interface StreamCallbacks {
  onText: (piece: string) => void
  onDone: () => void
  onError: (message: string) => void
  onMeta?: (meta: unknown) => void
}

const NO_STREAM_TEXT = '浏览器不支持流式读取'
const NETWORK_TEXT = '网络连接异常'
const SERVICE_ERROR_TEXT = 'AI 服务异常'

/** Drops the fields whose value is absent, so they are left out of the JSON text. */
function compact(body: AiRequestBody): Record<string, unknown> {
  const out: Record<string, unknown> = {}
  for (const [key, value] of Object.entries(body)) if (value !== undefined) out[key] = value
  return out
}

function streamUrl(path: string): string {
  const base = apiBase().replace(/\/$/, '')
  return base + (path.startsWith('/') ? path : `/${path}`)
}

function parseJson(text: string): unknown {
  try {
    return JSON.parse(text)
  } catch {
    return undefined
  }
}

function field(value: unknown, name: string): string {
  if (value && typeof value === 'object') {
    const v = (value as Record<string, unknown>)[name]
    if (typeof v === 'string') return v
  }
  return ''
}

/** The message of a refused stream: the envelope's text, a short plain body, or the status. */
export async function refusalMessage(res: Response): Promise<string> {
  let text = ''
  try {
    text = await res.text()
  } catch {
    /* unreadable: the status stands */
  }
  const parsed = parseJson(text)
  if (parsed && typeof parsed === 'object') {
    const error = (parsed as Record<string, unknown>).error
    const found = field(parsed, 'msg') || field(parsed, 'message') || field(error, 'message')
    if (found) return found
  } else if (text.trim() && text.length < 200) {
    return text
  }
  return `请求失败: ${res.status}`
}

/**
 * Reads events from a body. `emit` returns false once the stream has ended (done or error), after
 * which reading stops.
 */
export class SseReader {
  private buffer = ''
  private decoder = new TextDecoder('utf-8')

  constructor(private readonly handle: (block: string) => boolean) {}

  /** Feeds a chunk; false once a block ended the stream. */
  push(chunk: Uint8Array): boolean {
    this.buffer += this.decoder.decode(chunk, { stream: true })
    let at = this.buffer.indexOf('\n\n')
    while (at >= 0) {
      const block = this.buffer.slice(0, at).trim()
      this.buffer = this.buffer.slice(at + 2)
      if (block && !this.handle(block)) return false
      at = this.buffer.indexOf('\n\n')
    }
    return true
  }
}

/** Turns one complete block into callbacks; false when it ends the stream. */
export function handleBlock(block: string, cb: StreamCallbacks): boolean {
  if (block.startsWith('event:')) {
    const lines = block
      .split('\n')
      .map((l) => l.trim())
      .filter(Boolean)
    const eventLine = lines.find((l) => l.startsWith('event:')) ?? ''
    const dataLine = lines.find((l) => l.startsWith('data:'))
    const payload = dataLine === undefined ? '' : dataLine.startsWith('data: ') ? dataLine.slice(6) : dataLine.slice(5)
    if (eventLine === 'event: error') {
      let message = payload
      if (payload) {
        const parsed = parseJson(payload)
        if (parsed !== undefined) message = field(parsed, 'msg') || field(parsed, 'message') || payload
      }
      cb.onError(message || SERVICE_ERROR_TEXT)
      return false
    }
    if (eventLine === 'event: meta') {
      if (payload) {
        const parsed = parseJson(payload)
        cb.onMeta?.(parsed === undefined ? payload : parsed)
      }
    }
    return true
  }
  if (block.startsWith('data: ')) {
    const payload = block.replace('data: ', '')
    if (payload === '[DONE]') {
      cb.onDone()
      return false
    }
    if (payload.startsWith('[ERROR:')) {
      cb.onError(payload.replace('[ERROR:', '').replace(']', ''))
      return false
    }
    const parsed = parseJson(payload)
    if (parsed === undefined) return true
    const text = field(parsed, 'text')
    if (text) cb.onText(text)
    else {
      const msg = field(parsed, 'msg')
      if (msg) cb.onError(msg)
    }
  }
  return true
}

/**
 * Streams an AI answer. Callbacks after the first terminal one (done or error) are dropped, so a
 * caller never sees text after an error or two endings. An answer refused with 401 before any
 * byte refreshes the session's token once and asks again.
 */
export async function streamAiText(
  path: string,
  body: AiRequestBody,
  onText: (piece: string) => void,
  onDone: () => void,
  onError: (message: string) => void,
  onMeta?: (meta: unknown) => void,
  abortSignal?: AbortSignal,
): Promise<void> {
  let ended = false
  const cb: StreamCallbacks = {
    onText: (piece) => {
      if (!ended) onText(piece)
    },
    onMeta: (meta) => {
      if (!ended) onMeta?.(meta)
    },
    onDone: () => {
      if (ended) return
      ended = true
      onDone()
    },
    onError: (message) => {
      if (ended) return
      ended = true
      onError(message)
    },
  }
  const text = JSON.stringify(compact(body))
  let sentToken = ''
  const ask = () => {
    sentToken = useUserStore().token || ''
    return fetch(streamUrl(path), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: sentToken },
      body: text,
      signal: abortSignal,
    })
  }
  try {
    let res = await ask()
    if (res.status === 401) {
      let refreshed = false
      try {
        await refreshTokens(sentToken)
        refreshed = true
      } catch {
        /* the refusal below stands */
      }
      if (refreshed) res = await ask()
    }
    if (!res.ok) {
      cb.onError(await refusalMessage(res))
      return
    }
    const reader = res.body?.getReader()
    if (!reader) {
      cb.onError(NO_STREAM_TEXT)
      return
    }
    const sse = new SseReader((block) => handleBlock(block, cb) && !ended)
    for (;;) {
      const { done, value } = await reader.read()
      if (done) break
      if (value && !sse.push(value)) {
        void reader.cancel().catch(() => undefined)
        break
      }
    }
    cb.onDone()
  } catch (err) {
    if (abortSignal?.aborted || (err as { name?: string } | null)?.name === 'AbortError') {
      cb.onDone()
      return
    }
    console.error('AI Stream Error:', err)
    const message = err instanceof Error && err.message ? err.message : ''
    cb.onError(message || NETWORK_TEXT)
  }
}
