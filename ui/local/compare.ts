// Deciding whether two copies of a chapter hold the same content. Line endings,
// no-break spaces, trailing blanks and empty lines do not count as changes.

export function normalizeComparableText(value: unknown): string {
  const raw = typeof value === 'string' ? value : value === undefined || value === null ? '' : String(value)
  return raw
    .replace(/\r\n?/g, '\n')
    .replace(/\u00a0/g, ' ')
    .split('\n')
    .map((line) => line.replace(/[ \t]+$/, ''))
    .filter((line) => line.trim() !== '')
    .join('\n')
    .trim()
}

export function sameTitle(a: unknown, b: unknown): boolean {
  const left = typeof a === 'string' ? a : a === undefined || a === null ? '' : String(a)
  const right = typeof b === 'string' ? b : b === undefined || b === null ? '' : String(b)
  return left.trim() === right.trim()
}

export function sameText(a: unknown, b: unknown): boolean {
  return normalizeComparableText(a) === normalizeComparableText(b)
}

export interface ComparableCopy {
  title?: unknown
  textContent?: unknown
}

export function sameContent(a: ComparableCopy, b: ComparableCopy): boolean {
  return sameTitle(a.title, b.title) && sameText(a.textContent, b.textContent)
}
