// Text helpers of the writing assistant: the scene anchor and recent text sent with requests, the
// completion mode, and the throttle's measure of how much changed since the last request.

const SENTENCE_END = /[。！？!?；;]/

function sentencesOf(text: string): string[] {
  const out: string[] = []
  let cur = ''
  for (const ch of text) {
    cur += ch
    if (SENTENCE_END.test(ch)) {
      out.push(cur)
      cur = ''
    }
  }
  out.push(cur)
  return out.map((s) => s.trim()).filter(Boolean)
}

const lastChars = (text: string, limit: number) => (text.length > limit ? text.slice(text.length - limit) : text)

function lastSentences(text: string, count: number, limit: number): string {
  const sentences = sentencesOf(text)
  const hasMark = SENTENCE_END.test(text)
  const joined = hasMark && sentences.length ? sentences.slice(-count).join(' ') : lastChars(text, limit)
  return lastChars(joined, limit)
}

/** The last few sentences of a text: where the scene stands. */
export function sceneAnchorOf(text: string, count = 3, limit = 320): string {
  const t = String(text ?? '').replace(/\r/g, '\n').trim()
  if (!t) return ''
  return lastSentences(t, count, limit)
}

/** The text just before the cursor: the last line (with the one before when it is short). */
export function recentTextOf(text: string, count = 3, limit = 260): string {
  const t = String(text ?? '').replace(/\r/g, '\n').trim()
  if (!t) return ''
  const lines = t
    .split('\n')
    .map((l) => l.trim())
    .filter(Boolean)
  if (!lines.length) return lastChars(t, limit)
  let recent = lines[lines.length - 1]
  if (recent.length < 80 && lines.length > 1) recent = `${lines[lines.length - 2]} ${recent}`
  return lastSentences(recent, count, limit)
}

const INLINE_ENDS = new Set(['，', '、', '：', ',', ':', '—', '\\', '-', '（', '(', '“', '"', "'", '《', '【'])
const BEAT_ENDS = new Set(['。', '！', '？', '!', '?', '；', ';'])

export type CompletionMode = 'inline' | 'next_beat'

export function completionMode(context: string): CompletionMode {
  const t = context.trim()
  if (!t) return 'next_beat'
  const last = Array.from(t).pop() ?? ''
  if (INLINE_ENDS.has(last)) return 'inline'
  if (BEAT_ENDS.has(last)) return 'next_beat'
  return 'inline'
}

export const collapseSpace = (text: string) => text.replace(/\s+/g, ' ').trim()

/** Characters changed since the last context sent: the new length past the common prefix. */
export function changedChars(previous: string | null, next: string): number {
  if (previous === null) return next.length
  if (previous === next) return 0
  let i = 0
  while (i < previous.length && i < next.length && previous[i] === next[i]) i += 1
  return Math.max(0, next.length - i)
}

/** Whether an error is the service's rate-limit answer. */
export function isRateLimit(error: unknown): boolean {
  const e = (error ?? {}) as { msg?: unknown; message?: unknown }
  const text = `${typeof e.msg === 'string' ? e.msg : ''} ${typeof e.message === 'string' ? e.message : ''}`
  return text.includes('频繁') || text.includes('rate limit') || text.includes('Too Many Requests')
}
