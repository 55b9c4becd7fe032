// The chapter's character count: UTF-16 code units that are not white space. A character
// outside the Basic Multilingual Plane therefore counts as 2.

/** Whether a UTF-16 code unit is one of the white-space units that never count. */
export function isCountSpace(code: number): boolean {
  if (code <= 0x20) return code === 0x20 || (code >= 0x09 && code <= 0x0d)
  if (code < 0xa0) return false
  return (
    code === 0xa0 ||
    code === 0x1680 ||
    (code >= 0x2000 && code <= 0x200a) ||
    code === 0x2028 ||
    code === 0x2029 ||
    code === 0x202f ||
    code === 0x205f ||
    code === 0x3000 ||
    code === 0xfeff
  )
}

export function countWords(text: unknown): number {
  if (typeof text !== 'string' || text === '') return 0
  let n = 0
  for (let i = 0; i < text.length; i += 1) if (!isCountSpace(text.charCodeAt(i))) n += 1
  return n
}

interface CountableNode {
  readonly textContent: string
  forEach(fn: (child: CountableNode) => void): void
}

// Document nodes are immutable and shared between successive documents, so an unchanged
// paragraph keeps its count: a keystroke recounts one block, not the chapter.
const blockCounts = new WeakMap<object, number>()

/** The count of a document's text, reusing the counts of unchanged top-level blocks. */
export function countDocument(doc: CountableNode): number {
  let total = 0
  doc.forEach((block) => {
    let n = blockCounts.get(block)
    if (n === undefined) {
      n = countWords(block.textContent)
      blockCounts.set(block, n)
    }
    total += n
  })
  return total
}
