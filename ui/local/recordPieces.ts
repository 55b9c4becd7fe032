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
  /** A long text field: its value and lines, to cut the next value against. */
  value?: string
  lines?: readonly string[]
}

/** A piece of the text, or [from, count]: `count` pieces of the acknowledged text from `from`. */
export type Part = string | [number, number]

const inner = (line: string) => JSON.stringify(line).slice(1, -1)

/**
 * A long text field as `"name":"`, one piece per line (each ending in the escaped line break but
 * the last), and `",`. Lines that equal the previous value's (same place from the start or from
 * the end) keep their pieces, so only changed lines are escaped again.
 */
function textSegment(name: string, key: string, value: string, before: Segment | undefined): Segment {
  const old = before?.name === name ? before : undefined
  if (old && old.value === value) return old
  const lines = value.split('\n')
  const oldLines = old?.lines ?? []
  const oldPieces = old ? old.pieces.slice(1, -1) : []
  const last = lines.length - 1
  const most = Math.min(oldLines.length, lines.length)
  // A line reused from the start is never the last of either value (the last has no line break).
  let start = 0
  while (start < most - 1 && oldLines[start] === lines[start]) start += 1
  let end = 0
  while (end < most - start && oldLines[oldLines.length - 1 - end] === lines[last - end]) end += 1
  const pieces: string[] = [old ? old.pieces[0]! : `${JSON.stringify(key)}:"`]
  for (let i = 0; i < start; i += 1) pieces.push(oldPieces[i]!)
  for (let i = start; i < lines.length - end; i += 1) pieces.push(i === last ? inner(lines[i]!) : `${inner(lines[i]!)}\\n`)
  for (let i = oldLines.length - end; i < oldLines.length; i += 1) pieces.push(oldPieces[i]!)
  pieces.push('",')
  return { name, pieces, value, lines }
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
