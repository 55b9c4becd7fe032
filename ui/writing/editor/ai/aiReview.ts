// The range an AI rewrite replaced, highlighted until the author keeps or discards it. Both ends
// follow every later edit; the highlight goes when the range becomes empty.
import { Extension, type Editor } from '@tiptap/core'
import { Plugin, PluginKey, type EditorState } from '@tiptap/pm/state'
import { Decoration, DecorationSet } from '@tiptap/pm/view'

export interface ReviewRange {
  from: number
  to: number
}

export const AI_REVIEW_RANGE = 'AI_REVIEW_RANGE'
export const aiReviewKey = new PluginKey<ReviewRange | null>('aiReview')

export const AiReview = Extension.create({
  name: 'aiReview',
  addProseMirrorPlugins() {
    return [
      new Plugin<ReviewRange | null>({
        key: aiReviewKey,
        state: {
          init: () => null,
          apply(tr, value) {
            const meta = tr.getMeta(AI_REVIEW_RANGE) as ReviewRange | null | undefined
            if (meta !== undefined) return meta
            if (!value || !tr.docChanged) return value
            const from = tr.mapping.map(value.from, -1)
            const to = tr.mapping.map(value.to, 1)
            return to > from ? { from, to } : null
          },
        },
        props: {
          decorations(state) {
            const range = aiReviewKey.getState(state)
            if (!range) return null
            return DecorationSet.create(state.doc, [Decoration.inline(range.from, range.to, { class: 'ai-review-highlight' })])
          },
        },
      }),
    ]
  },
})

export function reviewRangeOf(state: EditorState): ReviewRange | null {
  return aiReviewKey.getState(state) ?? null
}

export function setAiReviewRange(editor: Editor, range: ReviewRange | null): void {
  if (editor.isDestroyed) return
  editor.view.dispatch(editor.state.tr.setMeta(AI_REVIEW_RANGE, range))
}
