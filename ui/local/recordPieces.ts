// A chapter record's JSON text up to its flags (the text `recordHead` makes) in pieces, cut where a
// save after a keystroke changes little: every line of a long text field, every block of a
// document. The database store sends the host only the pieces that changed since the text the
// host acknowledged for the chapter, and [from, count] for runs of that text's pieces.
import { jsonPiecesOf } from './jsonText'

// The fields whose JSON the store's one-statement save writes after the head (see jsonText.ts).
const TAIL_FIELDS = new Set(['contentJson', 'baseContentJson', 'conflict', 'dirty', 'localVersion'])

// A text field at least this long is cut into lines; shorter fields go with their neighbours.
export const LONG_FIELD = 1024

/** A run of pieces that changes as one: the short fields, a long text field, a document. */
export interface Segment {
  name: string
  pieces: readonly string[]
  /** A long text field: its value and where each of its lines starts, to cut the next value against. */
  value?: string
  starts?: readonly number[]
}

/** A piece of the text, or [from, count]: `count` pieces of the acknowledged text from `from`. */
export type Part = string | [number, number]

const inner = (line: string) => JSON.stringify(line).slice(1, -1)

// Texts are compared this many characters at a time (a native comparison each) before the
// first and last differing character is looked for one by one.
const CHUNK = 2048

/** How many characters `a` and `b` have in common from the start. */
function commonStart(a: string, b: string): number {
  const most = Math.min(a.length, b.length)
  let at = 0
  while (at + CHUNK <= most && a.slice(at, at + CHUNK) === b.slice(at, at + CHUNK)) at += CHUNK
  while (at < most && a.charCodeAt(at) === b.charCodeAt(at)) at += 1
  return at
}

/** How many characters `a` and `b` have in common at the end, at most `most`. */
function commonEnd(a: string, b: string, most: number): number {
  let n = 0
  while (n + CHUNK <= most && a.slice(a.length - n - CHUNK, a.length - n) === b.slice(b.length - n - CHUNK, b.length - n)) n += CHUNK
  while (n < most && a.charCodeAt(a.length - 1 - n) === b.charCodeAt(b.length - 1 - n)) n += 1
  return n
}

/** The pieces of `text`'s lines (each but the last ending in an escaped line break) and where each starts. */
function linePieces(text: string, offset: number, endsText: boolean, pieces: string[], starts: number[]) {
  const lines = text.split('\n')
  let at = offset
  lines.forEach((line, i) => {
    starts.push(at)
    pieces.push(endsText && i === lines.length - 1 ? inner(line) : `${inner(line)}\\n`)
    at += line.length + 1
  })
}

/**
 * A long text field as `"name":"`, one piece per line (each ending in the escaped line break but
 * the last), and `",`. Against the previous value, only the lines that hold a changed character
 * are cut and escaped again: the lines before and after them keep their pieces.
 */
function textSegment(name: string, key: string, value: string, before: Segment | undefined): Segment {
  const old = before?.name === name && before.value !== undefined && before.starts ? before : undefined
  if (old && old.value === value) return old
  const pieces: string[] = [old ? old.pieces[0]! : `${JSON.stringify(key)}:"`]
  const starts: number[] = []
  if (!old) {
    linePieces(value, 0, true, pieces, starts)
  } else {
    const was = old.value!
    const oldStarts = old.starts!
    const lines = oldStarts.length
    const start = commonStart(was, value)
    const end = commonEnd(was, value, Math.min(was.length, value.length) - start)
    // The first line with a changed character, and the first line after them that is kept whole
    // (its line break before it lies in the unchanged end too).
    let first = 0
    for (let lo = 0, hi = lines - 1; lo <= hi; ) {
      const mid = (lo + hi) >> 1
      if (oldStarts[mid]! <= start) {
        first = mid
        lo = mid + 1
      } else hi = mid - 1
    }
    let kept = lines
    for (let lo = first + 1, hi = lines - 1; lo <= hi; ) {
      const mid = (lo + hi) >> 1
      if (oldStarts[mid]! - 1 >= was.length - end) {
        kept = mid
        hi = mid - 1
      } else lo = mid + 1
    }
    const shift = value.length - was.length
    for (let i = 0; i < first; i += 1) {
      pieces.push(old.pieces[i + 1]!)
      starts.push(oldStarts[i]!)
    }
    const from = oldStarts[first]!
    const to = kept < lines ? oldStarts[kept]! - 1 + shift : value.length
    linePieces(value.slice(from, to), from, kept === lines, pieces, starts)
    for (let i = kept; i < lines; i += 1) {
      pieces.push(old.pieces[i + 1]!)
      starts.push(oldStarts[i]! + shift)
    }
  }
  pieces.push('",')
  return { name, pieces, value, starts }
}

/**
 * The record's head in segments: joined, the pieces are exactly `recordHead(record)`. `before`,
 * the segments of the chapter's previous save, lets unchanged long fields keep their pieces.
 */
export function recordSegments(record: Record<string, unknown>, before: readonly Segment[] = []): Segment[] {
  const byName = new Map(before.map((s) => [s.name, s]))
  const segments: Segment[] = []
  let run: Record<string, unknown> = {}
  let runs = 0
  let fields: string[] = ['{']
  const closeRun = () => {
    const text = JSON.stringify(run)
    if (text.length > 2) fields.push(`${text.slice(1, -1)},`)
    run = {}
  }
  for (const key of Object.keys(record)) {
    if (TAIL_FIELDS.has(key)) continue
    const value = record[key]
    if (typeof value !== 'string' || value.length < LONG_FIELD) {
      run[key] = value
      continue
    }
    closeRun()
    segments.push({ name: `fields ${runs++}`, pieces: fields })
    fields = []
    const name = `text ${key}`
    segments.push(textSegment(name, key, value, byName.get(name)))
  }
  closeRun()
  fields.push('"contentJson":')
  segments.push({ name: `fields ${runs}`, pieces: fields })
  segments.push({ name: 'contentJson', pieces: jsonPiecesOf(record.contentJson) })
  segments.push({ name: 'between', pieces: [',"baseContentJson":'] })
  segments.push({ name: 'baseContentJson', pieces: jsonPiecesOf(record.baseContentJson) })
  segments.push({ name: 'end', pieces: [','] })
  return segments
}

/** Every piece, as the text's first save (or one after the host let go of the last) sends them. */
export function wholeParts(segments: readonly Segment[]): Part[] {
  return segments.flatMap((s) => s.pieces)
}

/**
 * The parts that make `next` out of `acknowledged` (the segments the host holds): per segment, the
 * pieces equal from the start and from the end are taken from the held text, the rest is sent.
 * Null when the segments do not line up (a field became long or short): send the whole text.
 */
export function changedParts(acknowledged: readonly Segment[], next: readonly Segment[]): Part[] | null {
  if (acknowledged.length !== next.length) return null
  const parts: Part[] = []
  const take = (from: number, count: number) => {
    if (!count) return
    const last = parts[parts.length - 1]
    if (Array.isArray(last) && last[0] + last[1] === from) last[1] += count
    else parts.push([from, count])
  }
  let offset = 0
  for (let s = 0; s < next.length; s += 1) {
    const old = acknowledged[s]!
    const now = next[s]!
    if (old.name !== now.name) return null
    const a = old.pieces
    const b = now.pieces
    const most = Math.min(a.length, b.length)
    let start = 0
    while (start < most && a[start] === b[start]) start += 1
    let end = 0
    while (end < most - start && a[a.length - 1 - end] === b[b.length - 1 - end]) end += 1
    take(offset, start)
    for (let i = start; i < b.length - end; i += 1) parts.push(b[i]!)
    take(offset + a.length - end, end)
    offset += a.length
  }
  return parts
}
