// JSON text of large, unchanging values (a chapter's document), kept beside the value so that
// a save does not serialise the whole document again. Only frozen values are remembered: the
// producer freezes them (every nested object too) before it hands them in, so the text can never
// go stale. The copy and the record text of the chapter store use it.

// The text itself, or its pieces in order (a document's blocks), or a function that makes either
// on first need.
type TextSource = string | readonly string[] | (() => string | readonly string[])

interface Known {
  source: TextSource
  text?: string
}

const known = new WeakMap<object, Known>()

/**
 * Remembers `value`'s JSON text, or the pieces it is made of (or a function that makes either on
 * first need). `value` must be deeply frozen and JSON-safe; anything else is refused, so a caller
 * cannot break the rule unnoticed.
 */
export function rememberJsonText(value: object, text: TextSource): void {
  if (!Object.isFrozen(value)) throw new Error('only frozen values have remembered JSON text')
  known.set(value, { source: text })
}

/** Whether `value` is a frozen value with remembered JSON text (it needs no copy). */
export function hasJsonText(value: unknown): boolean {
  return typeof value === 'object' && value !== null && known.has(value)
}

function rememberedSource(value: unknown): Known | undefined {
  if (typeof value !== 'object' || value === null) return undefined
  const entry = known.get(value)
  if (entry && typeof entry.source === 'function') entry.source = entry.source()
  return entry
}

/** The JSON text of `value`: the remembered text when there is one, else a fresh serialisation. */
export function jsonTextOf(value: unknown): string {
  const entry = rememberedSource(value)
  if (entry) {
    const source = entry.source as string | readonly string[]
    if (typeof source === 'string') return source
    entry.text ??= source.join('')
    return entry.text
  }
  return JSON.stringify(value ?? null) ?? 'null'
}

/**
 * The JSON text of `value` in pieces that join to `jsonTextOf(value)`: the remembered pieces (a
 * block that did not change keeps its very string), else the whole text as one piece.
 */
export function jsonPiecesOf(value: unknown): readonly string[] {
  const entry = rememberedSource(value)
  if (entry && typeof entry.source !== 'string') return entry.source as readonly string[]
  return [jsonTextOf(value)]
}

/** Freezes `value` and every object inside it; answers `value`. */
export function deepFreeze<T>(value: T): T {
  if (typeof value === 'object' && value !== null && !Object.isFrozen(value)) {
    Object.freeze(value)
    for (const inner of Object.values(value as object)) deepFreeze(inner)
  }
  return value
}

// The fields of a chapter record written last, by the store's one-statement save (it fills them
// from the stored row).
const TAIL_FIELDS = new Set(['contentJson', 'baseContentJson', 'conflict', 'dirty', 'localVersion'])

/**
 * The JSON text of a chapter record up to its flags: every field but the documents and the flags,
 * then the two documents (remembered text where there is some), ending with a comma. The caller
 * appends `"conflict":…,"dirty":…,"localVersion":…}`.
 */
export function recordHead(record: Record<string, unknown>): string {
  const rest: Record<string, unknown> = {}
  for (const key of Object.keys(record)) if (!TAIL_FIELDS.has(key)) rest[key] = record[key]
  const fields = JSON.stringify(rest)
  const open = fields.length > 2 ? `${fields.slice(0, -1)},` : '{'
  return `${open}"contentJson":${jsonTextOf(record.contentJson)},"baseContentJson":${jsonTextOf(record.baseContentJson)},`
}

/** The whole JSON text of a chapter record (the flags written from the record itself). */
export function recordText(record: Record<string, unknown>): string {
  return `${recordHead(record)}${recordTail(Boolean(record.conflict), Boolean(record.dirty), record.localVersion)}`
}

export function recordTail(conflict: boolean, dirty: boolean, localVersion: unknown): string {
  const version = typeof localVersion === 'number' && Number.isFinite(localVersion) ? localVersion : 0
  return `"conflict":${conflict},"dirty":${dirty},"localVersion":${version}}`
}
