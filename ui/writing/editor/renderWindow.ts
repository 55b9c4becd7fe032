// Long chapters: the browser renders only the body's blocks around the visible part and the
// selection. Blocks near them keep `content-visibility: auto` (the browser lays out and paints
// just the ones on screen); blocks far from both are skipped outright (`content-visibility:
// hidden`), so after a keystroke the browser no longer re-checks thousands of blocks for
// visibility. Which blocks are far is written as one style rule over the blocks' positions
// (nth-child ranges), so the editor's own DOM is never touched. The first and the last block
// always stay rendered: the caret can jump there from the keyboard.
import { Extension } from '@tiptap/core'
import { Plugin, PluginKey, type EditorState } from '@tiptap/pm/state'
import type { EditorView } from '@tiptap/pm/view'

/** Inclusive range of top-level block indexes. */
export interface BlockRange {
  from: number
  to: number
}

export interface RenderWindowOptions {
  /** Blocks kept rendered on each side of the visible ones. */
  margin: number
  /** Bodies with fewer blocks are left to the browser alone. */
  minBlocks: number
}

export const RENDER_WINDOW_DEFAULTS: RenderWindowOptions = { margin: 60, minBlocks: 300 }

/**
 * The blocks to keep rendered in a body of `count` blocks: the visible ones widened by `margin`,
 * the selection's blocks (with one block of slack for a gap widget between blocks), and the
 * first and the last block; sorted, clamped and merged.
 */
export function renderedRanges(count: number, visible: BlockRange, selection: BlockRange, margin: number): BlockRange[] {
  if (count <= 0) return []
  const last = count - 1
  const clamp = (n: number) => Math.min(last, Math.max(0, n))
  const wanted: BlockRange[] = [
    { from: clamp(visible.from - margin), to: clamp(visible.to + margin) },
    { from: clamp(Math.min(selection.from, selection.to) - 1), to: clamp(Math.max(selection.from, selection.to) + 1) },
    { from: 0, to: 0 },
    { from: last, to: last },
  ].sort((a, b) => a.from - b.from)
  const merged: BlockRange[] = []
  for (const r of wanted) {
    const top = merged[merged.length - 1]
    if (top && r.from <= top.to + 1) top.to = Math.max(top.to, r.to)
    else merged.push({ ...r })
  }
  return merged
}

/** Whether `ranges` (sorted, merged) hold every block of `range`. */
export function covers(ranges: readonly BlockRange[], range: BlockRange): boolean {
  return ranges.some((r) => r.from <= range.from && range.to <= r.to)
}

/**
 * The style rule that skips every child of `scope` outside `ranges`; empty when the ranges hold
 * all `count` blocks. It is important so that it wins over the body's own block rule whatever
 * that rule's specificity and order.
 */
export function windowRule(scope: string, ranges: readonly BlockRange[], count: number): string {
  if (count <= 0 || covers(ranges, { from: 0, to: count - 1 })) return ''
  const kept = ranges.map((r) => `:nth-child(n+${r.from + 1}):nth-child(-n+${r.to + 1})`).join(', ')
  return `${scope} > :not(${kept}) { content-visibility: hidden !important; }`
}

/** The indexes of the children of `parent` that meet the band from `top` to `bottom` (client pixels). */
export function visibleChildren(parent: Element, top: number, bottom: number): BlockRange | null {
  const children = parent.children
  const n = children.length
  if (n === 0) return null
  // Children are stacked top to bottom: the first one ending below `top`, the last one starting above `bottom`.
  let lo = 0
  let hi = n - 1
  while (lo < hi) {
    const mid = (lo + hi) >> 1
    if (children[mid]!.getBoundingClientRect().bottom < top) lo = mid + 1
    else hi = mid
  }
  const from = lo
  lo = from
  hi = n - 1
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1
    if (children[mid]!.getBoundingClientRect().top > bottom) hi = mid - 1
    else lo = mid
  }
  return { from, to: Math.max(from, lo) }
}

let windowSeq = 0

class RenderWindowView {
  private readonly scope: string
  private style: HTMLStyleElement | null = null
  private rule = ''
  private ranges: BlockRange[] = []
  /** The visible blocks widened by the margin, as last measured. */
  private window: BlockRange | null = null
  private frame = 0
  private readonly resizes: ResizeObserver | null

  constructor(
    private view: EditorView,
    private readonly options: RenderWindowOptions,
    private readonly id: string,
  ) {
    this.scope = `[data-render-window="${id}"]`
    document.addEventListener('scroll', this.schedule, { capture: true, passive: true })
    window.addEventListener('resize', this.schedule, { passive: true })
    this.resizes = typeof ResizeObserver === 'function' ? new ResizeObserver(this.schedule) : null
    this.resizes?.observe(view.dom)
    this.schedule()
  }

  update(view: EditorView, prev: EditorState) {
    this.view = view
    const { state } = view
    if (state.doc.childCount !== prev.doc.childCount) this.schedule()
    if (state.doc.childCount < this.options.minBlocks) {
      if (this.rule) this.apply([], state.doc.childCount)
      return
    }
    const selection = selectionBlocks(state)
    if (!this.rule) this.schedule()
    else if (!covers(this.ranges, selection)) this.render(state, selection)
  }

  destroy() {
    document.removeEventListener('scroll', this.schedule, { capture: true })
    window.removeEventListener('resize', this.schedule)
    this.resizes?.disconnect()
    if (this.frame) cancelAnimationFrame(this.frame)
    this.frame = 0
    this.style?.remove()
    this.style = null
  }

  private readonly schedule = () => {
    if (this.frame) return
    this.frame = requestAnimationFrame(() => {
      this.frame = 0
      this.measure()
    })
  }

  private measure() {
    const { view } = this
    const { state } = view
    const count = state.doc.childCount
    if (count < this.options.minBlocks || !view.dom.isConnected) {
      if (this.rule) this.apply([], count)
      this.window = null
      return
    }
    const box = view.dom.getBoundingClientRect()
    const top = Math.max(box.top, 0)
    const bottom = Math.min(box.bottom, window.innerHeight || document.documentElement.clientHeight)
    const seen = bottom >= top ? visibleChildren(view.dom, top, bottom) : null
    const visible = seen ?? { from: 0, to: 0 }
    const { margin } = this.options
    const slack = Math.floor(margin / 3)
    const win = this.window
    const last = count - 1
    const inside =
      win !== null &&
      this.rule !== '' &&
      (win.from === 0 || visible.from - slack >= win.from) &&
      (win.to >= last || visible.to + slack <= win.to)
    if (inside) return
    this.window = { from: Math.max(0, visible.from - margin), to: Math.min(last, visible.to + margin) }
    this.render(state, selectionBlocks(state))
  }

  private render(state: EditorState, selection: BlockRange) {
    const count = state.doc.childCount
    const win = this.window ?? { from: selection.from, to: selection.to }
    this.apply(renderedRanges(count, { from: win.from, to: win.to }, selection, 0), count)
  }

  private apply(ranges: BlockRange[], count: number) {
    this.ranges = ranges
    const rule = windowRule(this.scope, ranges, count)
    if (rule === this.rule) return
    this.rule = rule
    if (!this.style) {
      this.style = document.createElement('style')
      this.style.dataset.renderWindow = this.id
      document.head.appendChild(this.style)
    }
    this.style.textContent = rule
  }
}

function selectionBlocks(state: EditorState): BlockRange {
  const { $from, $to } = state.selection
  return { from: $from.index(0), to: Math.min($to.index(0), Math.max(0, state.doc.childCount - 1)) }
}

const renderWindowKey = new PluginKey('renderWindow')

/** The editor extension that keeps only the blocks near the view and the selection rendered. */
export const RenderWindow = Extension.create<RenderWindowOptions>({
  name: 'renderWindow',
  addOptions() {
    return { ...RENDER_WINDOW_DEFAULTS }
  },
  addProseMirrorPlugins() {
    const options = { margin: this.options.margin, minBlocks: this.options.minBlocks }
    const id = String(++windowSeq)
    return [
      new Plugin({
        key: renderWindowKey,
        view: (view) => new RenderWindowView(view, options, id),
        props: { attributes: { 'data-render-window': id } },
      }),
    ]
  },
})
