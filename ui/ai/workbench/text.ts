// The workbench's measures of chapter text: word counts, sentence ends, the chapter's targets, the
// token limit of a streamed pass, and the merge of streamed text into the chapter.

export const DEFAULT_TARGET = 2400
export const MAX_PASSES = 24
export const MAX_COMPLETIONS = 2

/** Characters that are not white space. */
export function countWords(text: string): number {
  let n = 0
  for (const ch of text) if (!/\s/.test(ch)) n++
  return n
}

const CLOSERS = ['。', '！', '？', '!', '?', '”', '’', '」', '』', '）', '》', ']', ')']

/** Whether a text, trimmed, ends a sentence; an empty text does not. */
export function endsSentence(text: string): boolean {
  const t = text.trim()
  if (!t) return false
  if (t.endsWith('……')) return true
  return CLOSERS.some((c) => t.endsWith(c))
}

export interface Targets {
  /** The ideal length. */
  target: number
  /** Below this the chapter is never done. */
  min: number
  /** The hard maximum. */
  max: number
}

/** The open chapter's targets from its plan's `targetWords`. */
export function chapterTargets(plan: { targetWords?: unknown } | null | undefined): Targets {
  const given = Number(plan?.targetWords)
  const target = Math.max(800, Number.isFinite(given) && given > 0 ? given : DEFAULT_TARGET)
  return {
    target,
    min: Math.round(Math.max(600, target * 0.82)),
    max: Math.round(Math.max(target + 240, target * 1.12)),
  }
}

/** A chapter long enough to end whose text stops inside a sentence. */
export function needsCompletion(text: string, targets: Targets): boolean {
  return countWords(text) >= targets.min && !endsSentence(text)
}

/** The token limit of one pass: never much more than the room left, never less than 420. */
export function passTokenLimit(text: string, targets: Targets, given?: number): number {
  const wanted = given ?? (endsSentence(text) ? 1200 : 680)
  const room = Math.max(0, targets.max - countWords(text))
  return Math.ceil(Math.max(420, Math.min(wanted, room * 0.95)))
}

/** Strips the marks a model writes around prose: headings, quotes, list marks, emphasis, code. */
export function cleanStreamText(text: string): string {
  return text
    .split('\n')
    .map((line) =>
      line
        .replace(/^ {0,3}#{1,6}[ \t]*/, '')
        .replace(/^>[ \t]?/, '')
        .replace(/^[-*+][ \t]+/, '')
        .replace(/^\d+\.[ \t]*/, ''),
    )
    .join('\n')
    .replace(/\*\*([\s\S]*?)\*\*/g, '$1')
    .replace(/__([\s\S]*?)__/g, '$1')
    .replace(/`{1,3}([^`]*?)`{1,3}/g, '$1')
    .trim()
}

/**
 * The chapter after a pass: the base and the received text, the latter cleaned. After a finished
 * sentence the new text is a new paragraph; inside one it continues the sentence, without what it
 * repeats of the base's last characters.
 */
export function mergeStreamText(base: string, received: string): string {
  const cleaned = cleanStreamText(received)
  const head = base.replace(/\s+$/, '')
  if (!cleaned) return head
  if (!head) return cleaned
  if (endsSentence(head)) return `${head}\n\n${cleaned}`
  const flatBase = [...head.replace(/\s/g, '')]
  const flatNew = [...cleaned.replace(/\s/g, '')]
  for (let len = Math.min(140, flatBase.length, flatNew.length); len >= 4; len--) {
    const tail = flatBase.slice(flatBase.length - len).join('')
    if (flatNew.slice(0, len).join('') !== tail) continue
    // Drop that many characters that are not white space (and the white space among them).
    const chars = [...cleaned]
    let dropped = 0
    let i = 0
    while (i < chars.length && dropped < len) {
      if (!/\s/.test(chars[i])) dropped++
      i++
    }
    return head + chars.slice(i).join('').replace(/^\s+/, '')
  }
  return head + cleaned.replace(/^\s+/, '')
}

/** The last `n` characters of a text. */
export function lastChars(text: string, n: number): string {
  return text.length > n ? text.slice(text.length - n) : text
}
