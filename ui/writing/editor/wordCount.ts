// The chapter's character count, block by block. What counts is core's word count (countWords):
// UTF-16 code units that are not white space.
import { countWords } from '@/core/wordCount'

export { countWords, isCountSpace } from '@/core/wordCount'

interface CountableNode {
  readonly textContent: string
  forEach(fn: (child: CountableNode) => void): void
}

// Document nodes are immutable and shared between successive documents, so an unchanged
// paragraph keeps its count: a keystroke recounts one block, not the chapter.
const blockCounts = new WeakMap<object, number>()

function countBlock(block: CountableNode): number {
  let n = blockCounts.get(block)
  if (n === undefined) {
    n = countWords(block.textContent)
    blockCounts.set(block, n)
  }
  return n
}

/** The count of a document's text, reusing the counts of unchanged top-level blocks. */
export function countDocument(doc: CountableNode): number {
  let total = 0
  doc.forEach((block) => {
    total += countBlock(block)
  })
  return total
}

interface CountableDoc extends CountableNode {
  readonly childCount: number
  child(index: number): CountableNode
}

/**
 * The count of `after`, given `before` and its count: only the top-level blocks between the
 * first and the last one that differ are counted, so a keystroke costs one block whatever the
 * chapter's length (comparing unchanged blocks is a reference check).
 */
export function countDocumentChange(before: CountableDoc, after: CountableDoc, beforeCount: number): number {
  if (before === after) return beforeCount
  const a = before.childCount
  const b = after.childCount
  let start = 0
  while (start < a && start < b && before.child(start) === after.child(start)) start += 1
  let endA = a
  let endB = b
  while (endA > start && endB > start && before.child(endA - 1) === after.child(endB - 1)) {
    endA -= 1
    endB -= 1
  }
  let total = beforeCount
  for (let i = start; i < endA; i += 1) total -= countBlock(before.child(i))
  for (let i = start; i < endB; i += 1) total += countBlock(after.child(i))
  return total
}

/**
 * The live count of the editor's document: follows each change block by block, and hands the
 * figure on (to the store and all that shows it) a few times a second while the author types,
 * never inside a keystroke.
 */
export class LiveCount {
  private counted: CountableDoc | null = null
  private count = 0
  private timer: ReturnType<typeof setTimeout> | null = null

  constructor(
    private readonly publishTo: (count: number) => void,
    private readonly delay = 150,
  ) {}

  get value(): number {
    return this.count
  }

  /** A new document (another chapter): counted from scratch. */
  reset(doc: CountableDoc | null): void {
    this.cancel()
    this.counted = null
    this.count = 0
    if (doc) this.update(doc)
  }

  /** Recounts after a change. */
  update(doc: CountableDoc): number {
    this.count = this.counted ? countDocumentChange(this.counted, doc, this.count) : countDocument(doc)
    this.counted = doc
    return this.count
  }

  /** Hands the count on soon (one timer for a burst of changes). */
  schedule(): void {
    if (this.timer === null) this.timer = setTimeout(() => this.publish(), this.delay)
  }

  /** Hands the count on now. */
  publish(): void {
    this.cancel()
    this.publishTo(this.count)
  }

  cancel(): void {
    if (this.timer !== null) clearTimeout(this.timer)
    this.timer = null
  }
}
