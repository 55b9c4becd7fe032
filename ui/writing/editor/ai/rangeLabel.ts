// The label of a selection handed to the chat: screen lines ("第3行", "3-5行") when they can be
// measured, else top-level blocks ("第2段", "2-4段").
import type { Editor } from '@tiptap/core'

function blockIndex(editor: Editor, pos: number): number {
  const $pos = editor.state.doc.resolve(Math.min(pos, editor.state.doc.content.size))
  return $pos.index(0) + 1
}

export function blockLabel(editor: Editor, from: number, to: number): string {
  const a = blockIndex(editor, from)
  const b = Math.max(a, blockIndex(editor, to))
  return a === b ? `第${a}段` : `${a}-${b}段`
}

export function selectionRangeLabel(editor: Editor, from: number, to: number, measure: boolean): string {
  if (!measure) return blockLabel(editor, from, to)
  try {
    const view = editor.view
    const { node } = view.domAtPos(from)
    const el = (node.nodeType === 1 ? node : node.parentElement) as HTMLElement | null
    const lineHeight = el ? parseFloat(getComputedStyle(el).lineHeight) : NaN
    const top = view.coordsAtPos(Math.min(1, editor.state.doc.content.size)).top
    const start = view.coordsAtPos(from).top
    const end = view.coordsAtPos(to).top
    if (!Number.isFinite(lineHeight) || lineHeight <= 0 || !Number.isFinite(top)) return blockLabel(editor, from, to)
    const a = Math.max(1, Math.round((start - top) / lineHeight) + 1)
    const b = Math.max(a, Math.round((end - top) / lineHeight) + 1)
    return a === b ? `第${a}行` : `${a}-${b}行`
  } catch {
    return blockLabel(editor, from, to)
  }
}
