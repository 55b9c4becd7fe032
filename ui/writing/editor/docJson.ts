// The body's document as JSON for a save, built block by block. Blocks are immutable: a block that
// did not change since the last save is the same object, so its JSON (frozen) and its JSON text are
// kept in a map keyed by the block and reused. A save of a long chapter after a keystroke then
// converts one block, not thousands, and the chapter store sends the host the text of the changed
// blocks only (the text is remembered in pieces, one per block) instead of serialising the document
// again.
import type { Node as PmNode } from '@tiptap/pm/model'
import { deepFreeze, rememberJsonText } from '@/local'

export interface DocJsonValue {
  type: string
  attrs?: Record<string, unknown>
  content?: readonly unknown[]
}

interface Kept {
  json: object
  text: string | null
  /** The text after a comma, as every block but the first stands in the document's text. */
  followed?: string
}

export class DocJson {
  private readonly blocks = new WeakMap<PmNode, Kept>()
  private doc: PmNode | null = null
  private value: DocJsonValue | null = null

  /** The document's JSON (as `doc.toJSON()` gives it), frozen, with its text remembered. */
  of(doc: PmNode | null | undefined): DocJsonValue | null {
    if (!doc) return null
    if (doc === this.doc && this.value) return this.value
    const kept: Kept[] = []
    doc.forEach((block) => kept.push(this.block(block)))
    const value: DocJsonValue = { type: doc.type.name }
    const attrs = Object.keys(doc.attrs).length ? (JSON.parse(JSON.stringify(doc.attrs)) as Record<string, unknown>) : null
    if (attrs) value.attrs = attrs
    if (kept.length) value.content = kept.map((k) => k.json)
    deepFreeze(value)
    // The text in pieces, one per block: a save sends only the blocks that changed.
    rememberJsonText(value, () => {
      const head = JSON.stringify({ type: value.type, ...(attrs ? { attrs } : {}) })
      if (!kept.length) return head
      const pieces = [`${head.slice(0, -1)},"content":[`]
      kept.forEach((k, i) => {
        k.text ??= JSON.stringify(k.json)
        pieces.push(i === 0 ? k.text : (k.followed ??= `,${k.text}`))
      })
      pieces.push(']}')
      return pieces
    })
    this.doc = doc
    this.value = value
    return value
  }

  private block(block: PmNode): Kept {
    let kept = this.blocks.get(block)
    if (!kept) {
      kept = { json: deepFreeze(block.toJSON() as object), text: null }
      this.blocks.set(block, kept)
    }
    return kept
  }
}
