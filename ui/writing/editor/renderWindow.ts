// Long chapters: the browser lays out only the body's blocks around the visible part and the two
// ends of the selection. Blocks far from them are taken out of layout (`display: none`), so a
// keystroke costs the browser the same in a chapter of 300,000 characters as in a short one. The
// space they would take stays: the first block kept after each run of skipped blocks gets a
// transparent top border as tall as the run, from the heights the blocks had when last seen, or an
// estimate from their text while never seen. The scroll bar therefore keeps its length and the
// place of every block; the blocks that come into view are measured and the estimate replaced.
// The kept blocks carry a class (a node decoration), and the first block after each skipped run
// the number of its run; one style rule hides every other block and sizes the runs. Nothing in the
// rule counts positions: a block added or removed (Enter, a join) restyles that block alone, the
// rule stays as it was while the runs' heights do, and only the few kept blocks whose marks change
// are touched when the window moves.
// The window is part of the editor's state: a transaction that moves the caret far or adds blocks
// gets its window in the same update, written before the editor touches the page, so the browser
// restyles the body once. The first and the last block always stay laid out: the caret can jump
// there from the keyboard.
import { Extension } from '@tiptap/core'
import { Plugin, PluginKey, type EditorState, type Transaction } from '@tiptap/pm/state'
import { Decoration, DecorationSet } from '@tiptap/pm/view'
import type { Node as PmNode } from '@tiptap/pm/model'
import type { EditorView } from '@tiptap/pm/view'

/** Inclusive range of top-level block indexes. */
export interface BlockRange {
  from: number
  to: number
}

export interface RenderWindowOptions {
  /** Blocks kept on each side of the visible ones. */
  margin: number
  /** Bodies with fewer blocks are left to the browser alone. */
  minBlocks: number
}

export const RENDER_WINDOW_DEFAULTS: RenderWindowOptions = { margin: 40, minBlocks: 300 }

/**
 * The blocks to keep in a body of `count` blocks: the visible ones widened by `margin`, the blocks
 * of both ends of the selection (with one block of slack for a gap widget between blocks), and the
 * first and the last block; sorted, clamped and merged. The blocks between the two ends of a long
 * selection are not kept for it: the editor handles such a selection itself.
 */
export function renderedRanges(count: number, visible: BlockRange, selection: BlockRange, margin: number): BlockRange[] {
  if (count <= 0) return []
  const last = count - 1
  const clamp = (n: number) => Math.min(last, Math.max(0, n))
  const around = (n: number): BlockRange => ({ from: clamp(n - 1), to: clamp(n + 1) })
  const wanted: BlockRange[] = [
    { from: clamp(visible.from - margin), to: clamp(visible.to + margin) },
    around(selection.from),
    around(selection.to),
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

const px = (n: number) => `${Math.max(0, Math.round(n * 100) / 100)}px`

/** The class of the blocks kept in layout, and the attribute that numbers a skipped run's block. */
export const KEPT_CLASS = 'mz-rw-keep'
export const GAP_ATTRIBUTE = 'data-rw-gap'

/**
 * The style rule that takes every child of `scope` not marked kept out of layout and gives the
 * first kept child after each skipped run (marked with the run's number `i`, see `keptMarks`) a
 * transparent top border of `gaps[i]` pixels (the height of the run); empty when the ranges hold
 * all `count` blocks. It is important so that it wins over the body's own block rule whatever that
 * rule's specificity. A block with such a border is never the browser's scroll anchor: the border
 * shrinks as blocks above it come into layout, and holding the border's block in place would push
 * the view away from the blocks just shown.
 */
export function windowRule(scope: string, ranges: readonly BlockRange[], count: number, gaps: readonly number[] = []): string {
  if (count <= 0 || covers(ranges, { from: 0, to: count - 1 })) return ''
  // No :not() here: a block whose class changes (Enter, a join, the window moving) would make the
  // browser restyle every block of the body instead of that block alone.
  const rules = [`${scope} > * { display: none !important; }`, `${scope} > .${KEPT_CLASS} { display: revert !important; }`]
  ranges.forEach((r, i) => {
    if (i === 0 || r.from === 0) return
    rules.push(`${scope} > [${GAP_ATTRIBUTE}="${i}"] { border-top: ${px(gaps[i] ?? 0)} solid transparent !important; overflow-anchor: none; }`)
  })
  return rules.join('\n')
}

// The marks are node decorations of top-level blocks only, which a decoration set keeps as its own
// list sorted by position. DecorationSet.create finds that out by trying every mark against every
// block of the document (thousands of blocks times the window's marks, on every keystroke); the
// list is built here in order and handed to the constructor the set uses itself. A unit test holds
// the result to what DecorationSet.create builds.
const SetOfLocals = DecorationSet as unknown as new (local: readonly Decoration[], children: readonly (number | DecorationSet)[]) => DecorationSet

// On each change the view asks the set, for every top-level block, what it holds inside that block
// (forChild). A set scans all its own marks for each such question: the window's marks times the
// thousands of blocks of a long chapter, on every keystroke and Enter. The window's marks are node
// marks of top-level blocks and hold nothing inside any block, so the answer is always the empty
// set; this set gives it at once. A unit test holds it to the answer of a plain set.
class KeptMarkSet extends SetOfLocals {
  override forChild(): DecorationSet {
    return DecorationSet.empty
  }
}

/** The node decorations that mark the kept blocks of `doc` for `windowRule`. */
export function keptMarks(doc: PmNode, ranges: readonly BlockRange[]): DecorationSet {
  const decorations: Decoration[] = []
  let r = 0
  let pos = 0
  for (let i = 0; i < doc.childCount && r < ranges.length; i += 1) {
    const block = doc.child(i)
    const range = ranges[r]!
    if (i >= range.from) {
      const attrs: Record<string, string> = { class: KEPT_CLASS }
      if (i === range.from && r > 0 && range.from > 0) attrs[GAP_ATTRIBUTE] = String(r)
      decorations.push(Decoration.node(pos, pos + block.nodeSize, attrs))
      if (i === range.to) r += 1
    }
    pos += block.nodeSize
  }
  return decorations.length ? new KeptMarkSet(decorations, []) : DecorationSet.empty
}

/** What the estimate of a block's height reads from the body's style. */
export interface BlockMetrics {
  /** Width of the text column. */
  width: number
  fontSize: number
  lineHeight: number
  letterSpacing: number
  /** First-line indent. */
  indent: number
  /** Space between two blocks (the top margin of a block after another). */
  gap: number
}

/** Whether a code unit is drawn about one em wide (CJK, full-width forms, and the like). */
function wide(code: number): boolean {
  return (code >= 0x1100 && code <= 0x115f) || (code >= 0x2e80 && code <= 0xa4cf) || (code >= 0xac00 && code <= 0xd7a3) ||
    (code >= 0xf900 && code <= 0xfaff) || (code >= 0xfe30 && code <= 0xfe4f) || (code >= 0xff00 && code <= 0xff60) ||
    (code >= 0xffe0 && code <= 0xffe6) || (code >= 0xd800 && code <= 0xdbff)
}

/** The estimated distance from the top of a block with this text to the top of the next one. */
export function estimateStride(text: string, m: BlockMetrics): number {
  const lineHeight = m.lineHeight > 0 ? m.lineHeight : m.fontSize * 1.5
  let lines = 1
  if (m.width > 0) {
    let x = m.indent
    for (let i = 0; i < text.length; i += 1) {
      const code = text.charCodeAt(i)
      if (code === 10) {
        lines += 1
        x = 0
        continue
      }
      if (code >= 0xdc00 && code <= 0xdfff) continue
      const w = (wide(code) ? m.fontSize : m.fontSize * 0.55) + m.letterSpacing
      if (x + w > m.width + 0.5 && x > 0) {
        lines += 1
        x = 0
      }
      x += w
    }
  }
  return lines * lineHeight + m.gap
}

/**
 * The index range of the blocks that meet the band from `top` to `bottom`, measured from the top of
 * the first block, given each block's stride (top of the block to top of the next).
 */
export function blocksInBand(count: number, stride: (index: number) => number, top: number, bottom: number): BlockRange | null {
  if (count <= 0) return null
  let y = 0
  let from = -1
  for (let i = 0; i < count; i += 1) {
    const next = y + stride(i)
    if (from < 0 && next > top) from = i
    if (from >= 0 && (next > bottom || i === count - 1)) return { from, to: Math.max(from, y > bottom ? i - 1 : i) }
    y = next
  }
  return { from: count - 1, to: count - 1 }
}

/** What is known of the blocks' heights: measured strides, and estimates of blocks never laid out. */
class BlockHeights {
  measured = new WeakMap<PmNode, number>()
  estimated = new WeakMap<PmNode, number>()
  metrics: BlockMetrics | null = null
  signature = ''

  stride(node: PmNode): number {
    const seen = this.measured.get(node)
    if (seen !== undefined) return seen
    let guess = this.estimated.get(node)
    if (guess === undefined) {
      guess = this.metrics ? estimateStride(node.textBetween(0, node.content.size, '\n', '\n'), this.metrics) : 0
      this.estimated.set(node, guess)
    }
    return guess
  }

  /** Takes the body's current metrics; what was measured or estimated under others is dropped. */
  setMetrics(metrics: BlockMetrics, fontFamily: string) {
    const signature = [metrics.width, metrics.fontSize, metrics.lineHeight, metrics.letterSpacing, metrics.indent, metrics.gap, fontFamily].join('|')
    if (signature === this.signature) return
    this.signature = signature
    this.metrics = metrics
    this.measured = new WeakMap()
    this.estimated = new WeakMap()
  }

  /** The heights of the skipped runs before each range but the first. */
  gaps(doc: PmNode, ranges: readonly BlockRange[]): number[] {
    return ranges.map((r, i) => {
      if (i === 0) return 0
      let sum = 0
      for (let b = ranges[i - 1]!.to + 1; b < r.from; b += 1) sum += this.stride(doc.child(b))
      return sum
    })
  }
}

interface WindowState {
  active: boolean
  /** The visible blocks widened by the margin, as last measured. */
  window: BlockRange | null
  ranges: BlockRange[]
  gaps: number[]
  /** The style rule that skips the far blocks ('' when none are). */
  rule: string
  /** The marks of the kept blocks the rule reads. */
  marks: DecorationSet
}

interface WindowMeta {
  /** A new window from the view's measure (null: the body is left to the browser). */
  window: BlockRange | null
}

const INACTIVE: WindowState = { active: false, window: null, ranges: [], gaps: [], rule: '', marks: DecorationSet.empty }

/**
 * The window of a new state of a long body: the blocks around the selection, so that the browser
 * never lays out the whole body when a chapter opens. The view's first measure, before the first
 * frame is painted, puts it where the view is and sizes the skipped runs.
 */
function firstWindow(state: EditorState, heights: BlockHeights, options: RenderWindowOptions, scope: string): WindowState {
  const count = state.doc.childCount
  if (count < options.minBlocks) return INACTIVE
  const at = selectionBlocks(state).from
  return windowed(state, { from: Math.max(0, at - options.margin), to: Math.min(count - 1, at + options.margin) }, heights, scope)
}

function windowed(state: EditorState, win: BlockRange, heights: BlockHeights, scope: string): WindowState {
  const count = state.doc.childCount
  const ranges = renderedRanges(count, win, selectionBlocks(state), 0)
  const gaps = heights.gaps(state.doc, ranges)
  return { active: true, window: win, ranges, gaps, rule: windowRule(scope, ranges, count, gaps), marks: keptMarks(state.doc, ranges) }
}

/** The window after a transaction: mapped while the kept blocks stay the same, rebuilt when they change. */
function nextWindow(
  tr: Transaction,
  value: WindowState,
  before: EditorState,
  after: EditorState,
  heights: BlockHeights,
  options: RenderWindowOptions,
  key: PluginKey,
  scope: string,
): WindowState {
  const meta = tr.getMeta(key) as WindowMeta | undefined
  const count = after.doc.childCount
  if (count < options.minBlocks) return INACTIVE
  if (meta) return meta.window ? windowed(after, meta.window, heights, scope) : INACTIVE
  if (!value.active || !value.window) return value
  let win = value.window
  let rebuild = false
  if (tr.docChanged) {
    const changed = changedBlocks(before.doc, after.doc)
    const delta = count - before.doc.childCount
    if (delta !== 0) {
      // Blocks came or went: the window follows the blocks it held.
      const at = changed ? changed.from : count
      if (at < win.from) win = { from: Math.max(0, win.from + delta), to: win.to + delta }
      else if (at <= win.to + 1) win = { from: win.from, to: Math.max(win.from, win.to + delta) }
      win = { from: Math.min(win.from, count - 1), to: Math.min(win.to, count - 1) }
      rebuild = true
    } else if (changed && !covers(value.ranges, changed)) {
      // A changed block outside the kept ones changes the height of a skipped run.
      rebuild = true
    }
  }
  const selection = selectionBlocks(after)
  if (!covers(value.ranges, { from: selection.from, to: selection.from }) || !covers(value.ranges, { from: selection.to, to: selection.to })) rebuild = true
  if (rebuild) return windowed(after, win, heights, scope)
  // Text typed inside kept blocks: the marks are laid on the new blocks (a mapped mark could be
  // dropped with a block that was replaced whole, and hide it).
  return tr.docChanged ? { ...value, marks: keptMarks(after.doc, value.ranges) } : value
}

/** The style element that carries one editor's window rule. */
class WindowSheet {
  private style: HTMLStyleElement | null = null
  private rule = ''

  constructor(private readonly id: string) {}

  write(rule: string) {
    if (rule === this.rule || typeof document === 'undefined') return
    this.rule = rule
    if (!this.style) {
      this.style = document.createElement('style')
      this.style.dataset.renderWindow = this.id
      document.head.appendChild(this.style)
    }
    this.style.textContent = rule
  }

  remove() {
    this.style?.remove()
    this.style = null
    this.rule = ''
  }
}

class RenderWindowView {
  private frame = 0
  private readonly resizes: ResizeObserver | null

  constructor(
    private view: EditorView,
    private readonly options: RenderWindowOptions,
    private readonly key: PluginKey<WindowState>,
    private readonly heights: BlockHeights,
    private readonly sheet: WindowSheet,
  ) {
    document.addEventListener('scroll', this.schedule, { capture: true, passive: true })
    window.addEventListener('resize', this.schedule, { passive: true })
    view.dom.addEventListener('compositionend', this.schedule)
    this.resizes = typeof ResizeObserver === 'function' ? new ResizeObserver(this.schedule) : null
    this.resizes?.observe(view.dom)
    this.schedule()
  }

  update(view: EditorView, prev: EditorState) {
    this.view = view
    const state = this.key.getState(view.state)
    const before = this.key.getState(prev)
    // Blocks came or went, or the window was rebuilt: the blocks newly laid out are measured.
    if (view.state.doc.childCount !== prev.doc.childCount || state !== before && state?.ranges !== before?.ranges) this.schedule()
    else if (!state?.active && view.state.doc.childCount >= this.options.minBlocks) this.schedule()
  }

  destroy() {
    document.removeEventListener('scroll', this.schedule, { capture: true })
    window.removeEventListener('resize', this.schedule)
    this.view.dom.removeEventListener('compositionend', this.schedule)
    this.resizes?.disconnect()
    if (this.frame) cancelAnimationFrame(this.frame)
    this.frame = 0
    this.sheet.remove()
  }

  private readonly schedule = () => {
    if (this.frame) return
    this.frame = requestAnimationFrame(() => {
      this.frame = 0
      this.measure()
    })
  }

  /** Reads the body's style into the height model. */
  private readMetrics() {
    const dom = this.view.dom
    const style = getComputedStyle(dom)
    const children = dom.children
    const first = children[0] ? getComputedStyle(children[0]) : style
    const second = children[1] ? getComputedStyle(children[1]) : null
    const num = (v: string | undefined, fallback = 0) => {
      const n = Number.parseFloat(v ?? '')
      return Number.isFinite(n) ? n : fallback
    }
    const fontSize = num(first.fontSize, 16)
    this.heights.setMetrics(
      {
        width: dom.clientWidth - num(style.paddingLeft) - num(style.paddingRight),
        fontSize,
        lineHeight: num(first.lineHeight, fontSize * 1.2),
        letterSpacing: num(first.letterSpacing),
        indent: num(first.textIndent),
        gap: second ? Math.max(num(second.marginTop), num(first.marginBottom)) : 0,
      },
      first.fontFamily,
    )
  }

  /** Records the strides of the blocks laid out now. */
  private record(doc: PmNode, state: WindowState | undefined) {
    const children = this.view.dom.children
    if (children.length !== doc.childCount) return
    const kept = state?.active ? state.ranges : [{ from: 0, to: doc.childCount - 1 }]
    const border = (i: number) => {
      if (!state?.active) return 0
      const r = state.ranges.findIndex((range) => range.from === i)
      return r > 0 ? Math.round((state.gaps[r] ?? 0) * 100) / 100 : 0
    }
    let prevIndex = -1
    let prevTop = 0
    let prevBorder = 0
    for (const r of kept) {
      for (let i = r.from; i <= r.to; i += 1) {
        const top = children[i]!.getBoundingClientRect().top
        const b = i === r.from ? border(i) : 0
        if (prevIndex >= 0) {
          const stride = top - prevTop - prevBorder
          if (stride > 0) this.heights.measured.set(doc.child(prevIndex), stride)
        }
        prevIndex = i
        prevTop = top
        prevBorder = b
      }
    }
    if (prevIndex >= 0) {
      const height = children[prevIndex]!.getBoundingClientRect().height - prevBorder + (this.heights.metrics?.gap ?? 0)
      if (height > 0) this.heights.measured.set(doc.child(prevIndex), height)
    }
  }

  private measure() {
    const { view } = this
    const { doc } = view.state
    const count = doc.childCount
    const state = this.key.getState(view.state)
    if (!view.dom.isConnected || view.isDestroyed) return
    if (count < this.options.minBlocks) {
      if (state?.active) this.send(null)
      return
    }
    // A window change restyles blocks: never in the middle of an input method's composition.
    if (view.composing) return
    // A widget between blocks (a gap cursor) shifts the positions the rule counts: no window meanwhile.
    if (view.dom.children.length !== count) {
      if (state?.active) this.send(null)
      return
    }
    this.readMetrics()
    this.record(doc, state)
    const first = view.dom.children[0]
    if (!first) return
    const box = view.dom.getBoundingClientRect()
    const top = Math.max(box.top, 0)
    const bottom = Math.min(box.bottom, window.innerHeight || document.documentElement.clientHeight)
    const origin = first.getBoundingClientRect().top
    const seen = bottom >= top ? blocksInBand(count, (i) => this.heights.stride(doc.child(i)), top - origin, bottom - origin) : null
    const visible = seen ?? { from: 0, to: 0 }
    const { margin } = this.options
    const slack = Math.floor(margin / 3)
    const win = state?.active ? state.window : null
    const last = count - 1
    const inside = win !== null && (win.from === 0 || visible.from - slack >= win.from) && (win.to >= last || visible.to + slack <= win.to)
    const next = inside ? win : { from: Math.max(0, visible.from - margin), to: Math.min(last, visible.to + margin) }
    if (inside && state) {
      // The window stays; the skipped runs are written again only when their heights moved.
      const gaps = this.heights.gaps(doc, state.ranges)
      if (gaps.every((g, i) => Math.abs(g - (state.gaps[i] ?? 0)) < 0.5)) return
    }
    this.send(next)
  }

  private send(win: BlockRange | null) {
    // A caret the browser has just moved (Ctrl+Home, a click) may not have reached the editor's
    // state yet: it is read first, or the update below would put the old caret back in the page.
    ;(this.view as unknown as { domObserver?: { flush?: () => void } }).domObserver?.flush?.()
    if (this.view.isDestroyed) return
    const meta: WindowMeta = { window: win }
    this.view.dispatch(this.view.state.tr.setMeta(this.key, meta).setMeta('addToHistory', false))
  }
}

/**
 * The top-level blocks of `after` between the first and the last one that differ from `before`
 * (an empty range where blocks were only removed); null when none differ. Unchanged blocks are
 * the same objects in both documents, so this is a reference check per block.
 */
export function changedBlocks(before: PmNode, after: PmNode): BlockRange | null {
  const a = before.childCount
  const b = after.childCount
  let start = 0
  while (start < a && start < b && before.child(start) === after.child(start)) start += 1
  if (start === a && start === b) return null
  let endA = a
  let endB = b
  while (endA > start && endB > start && before.child(endA - 1) === after.child(endB - 1)) {
    endA -= 1
    endB -= 1
  }
  const last = Math.max(0, b - 1)
  return { from: Math.min(start, last), to: Math.min(Math.max(start, endB - 1), last) }
}

function selectionBlocks(state: EditorState): BlockRange {
  const { $from, $to } = state.selection
  return { from: $from.index(0), to: Math.min($to.index(0), Math.max(0, state.doc.childCount - 1)) }
}

let windowSeq = 0
const WINDOW_KEYS = new WeakSet<PluginKey>()

/**
 * The blocks the render window keeps laid out in `state` (sorted, merged, inclusive top-level
 * block indexes), or null when the body is left to the browser (a short body, or no window yet):
 * then every block is laid out. Other decorations of long chapters can follow it.
 */
export function renderedBlocks(state: EditorState): readonly BlockRange[] | null {
  for (const plugin of state.plugins) {
    const key = (plugin.spec as { key?: PluginKey }).key
    if (key && WINDOW_KEYS.has(key)) {
      const value = key.getState(state) as WindowState | undefined
      return value?.active ? value.ranges : null
    }
  }
  return null
}

/** The editor extension that lays out only the blocks near the view and the selection. */
export const RenderWindow = Extension.create<RenderWindowOptions>({
  name: 'renderWindow',
  addOptions() {
    return { ...RENDER_WINDOW_DEFAULTS }
  },
  addProseMirrorPlugins() {
    const options = { margin: this.options.margin, minBlocks: this.options.minBlocks }
    const id = String(++windowSeq)
    const scope = `[data-render-window="${id}"]`
    const key = new PluginKey<WindowState>(`renderWindow${id}`)
    WINDOW_KEYS.add(key)
    const heights = new BlockHeights()
    const sheet = new WindowSheet(id)
    return [
      new Plugin<WindowState>({
        key,
        state: {
          init: (_config, state) => firstWindow(state, heights, options, scope),
          apply: (tr, value, before, after) => nextWindow(tr, value, before, after, heights, options, key, scope),
        },
        view: (view) => new RenderWindowView(view, options, key, heights, sheet),
        props: {
          // The view asks for decorations first thing in each update, before it changes the page:
          // the window's rule for the new state is written there, so the browser restyles the
          // body once for the editor's change and the window's.
          decorations: (state) => {
            const value = key.getState(state)
            sheet.write(value?.rule ?? '')
            return value?.marks ?? DecorationSet.empty
          },
          attributes: { 'data-render-window': id },
        },
      }),
    ]
  },
})
