// Marks over the chapter text that follow a pattern (names of characters and settings, sensitive
// words): a decoration set kept per editor. Only the blocks the editor lays out (its render
// window) carry marks, so a keystroke costs the same in a long chapter as in a short one; when the
// window moves, the blocks that came into it are marked and those that left it lose their marks.
// A change re-marks only the blocks it rewrote; the marks of every other block are mapped through
// it. Each block's matches and marks are remembered for the block node (immutable), so a block the
// change left alone is never scanned again, also when it leaves the window and comes back. The
// whole window is marked again only when the pattern itself changes.
import { Plugin, PluginKey, type EditorState, type Transaction } from '@tiptap/pm/state'
import { Decoration, DecorationSet } from '@tiptap/pm/view'
import type { Node as PmNode } from '@tiptap/pm/model'
import { changedRanges, touchedBlocks } from './findReplace'
import { renderedBlocks, type BlockRange } from '../editor/renderWindow'

export interface BlockMatch {
  from: number
  to: number
  /** Class and attributes of the mark. */
  attrs: Record<string, string>
}

/** Finds the matches of one text block; offsets count from the start of the block's content. */
export interface BlockMatcher {
  match(block: PmNode): BlockMatch[]
}

interface MarksState {
  matcher: BlockMatcher | null
  set: DecorationSet
  /** The top-level blocks that carry marks; null: all of them. */
  blocks: readonly BlockRange[] | null
}

/** Which top-level blocks of a state are laid out (null: all). */
export type LaidOutBlocks = (state: EditorState) => readonly BlockRange[] | null

const sameBlocks = (a: readonly BlockRange[] | null, b: readonly BlockRange[] | null) =>
  a === b || (a !== null && b !== null && a.length === b.length && a.every((r, i) => r.from === b[i]!.from && r.to === b[i]!.to))

const inBlocks = (blocks: readonly BlockRange[] | null, index: number) => blocks === null || blocks.some((r) => r.from <= index && index <= r.to)

function blockMatches(cache: WeakMap<PmNode, BlockMatch[]>, matcher: BlockMatcher, block: PmNode): BlockMatch[] {
  let hit = cache.get(block)
  if (!hit) {
    hit = matcher.match(block)
    cache.set(block, hit)
  }
  return hit
}

function decorate(pos: number, matches: BlockMatch[]): Decoration[] {
  return matches.map((m) => Decoration.inline(pos + 1 + m.from, pos + 1 + m.to, m.attrs))
}

// A decoration set keeps, for each top-level block that holds decorations, a set of the block's
// own decorations counted from the start of its content, in a list of (start, end, set) sorted by
// start. DecorationSet.create builds that list by trying every decoration against every block of
// the document: thousands of marks times thousands of blocks in a long chapter. The marks here
// build each block's set alone (the public DecorationSet.create over the block) and put the list
// together themselves, through the constructor the set uses itself; a unit test holds the result to
// what DecorationSet.create builds.
type SetParts = { local: readonly Decoration[]; children: readonly (number | DecorationSet)[] }
const SetOf = DecorationSet as unknown as new (local: readonly Decoration[], children: readonly (number | DecorationSet)[]) => DecorationSet
const partsOf = (set: DecorationSet) => set as unknown as SetParts

/** A set from its top-level list (sorted by start, no overlaps). */
export function setOfBlocks(children: (number | DecorationSet)[]): DecorationSet {
  return children.length ? new SetOf([], children) : DecorationSet.empty
}

/**
 * `set` with the sets of the given top-level blocks replaced (an empty set takes the block out).
 * The marks lie inside blocks only: a mark that mapping left at the top level lies across the
 * blocks of the change (a name cut in two by Enter) and is dropped; those blocks get their own sets.
 */
export function withBlockSets(set: DecorationSet, blocks: readonly { pos: number; node: PmNode; set: DecorationSet }[]): DecorationSet {
  const { local, children } = partsOf(set)
  if (!blocks.length && !local.length) return set
  const out = children.slice()
  for (const b of blocks) {
    let low = 0
    let high = out.length / 3
    while (low < high) {
      const mid = (low + high) >>> 1
      if ((out[mid * 3] as number) < b.pos) low = mid + 1
      else high = mid
    }
    const at = low * 3
    const had = at < out.length && out[at] === b.pos
    if (b.set !== DecorationSet.empty) out.splice(at, had ? 3 : 0, b.pos, b.pos + b.node.nodeSize, b.set)
    else if (had) out.splice(at, 3)
  }
  return out.length ? new SetOf([], out) : DecorationSet.empty
}

/**
 * A plugin keeping the marks of `key`. Set a new matcher (or null to clear) with
 * `tr.setMeta(key, matcher)`. `laidOut` tells which blocks are laid out; the plugin must come after
 * the render window in the editor's plugins to see the window of the same transaction.
 */
export function blockMarksPlugin(key: PluginKey<MarksState>, laidOut: LaidOutBlocks = renderedBlocks): Plugin<MarksState> {
  // Matches per text block node, and the set of each top-level block node (counted from the start
  // of its content, so it holds wherever the block moves), for the current matcher only (a new
  // matcher starts new ones).
  let cache = new WeakMap<PmNode, BlockMatch[]>()
  let sets = new WeakMap<PmNode, DecorationSet>()
  const blockSet = (top: PmNode, matcher: BlockMatcher): DecorationSet => {
    let set = sets.get(top)
    if (set) return set
    const decos: Decoration[] = []
    if (top.isTextblock) decos.push(...decorate(-1, blockMatches(cache, matcher, top)))
    else
      top.descendants((node, at) => {
        if (!node.isTextblock) return true
        decos.push(...decorate(at, blockMatches(cache, matcher, node)))
        return false
      })
    set = decos.length ? DecorationSet.create(top, decos) : DecorationSet.empty
    sets.set(top, set)
    return set
  }
  /** The marks of the given top-level blocks (all of them when null). */
  const build = (doc: PmNode, matcher: BlockMatcher, blocks: readonly BlockRange[] | null): DecorationSet => {
    const ranges = blocks ?? [{ from: 0, to: doc.childCount - 1 }]
    const children: (number | DecorationSet)[] = []
    let r = 0
    let pos = 0
    for (let i = 0; i < doc.childCount; i += 1) {
      while (r < ranges.length && ranges[r]!.to < i) r += 1
      if (r >= ranges.length) break
      const child = doc.child(i)
      if (i >= ranges[r]!.from) {
        const set = blockSet(child, matcher)
        if (set !== DecorationSet.empty) children.push(pos, pos + child.nodeSize, set)
      }
      pos += child.nodeSize
    }
    return setOfBlocks(children)
  }
  return new Plugin<MarksState>({
    key,
    state: {
      init: () => ({ matcher: null, set: DecorationSet.empty, blocks: null }),
      apply(tr: Transaction, prev: MarksState, before: EditorState, after: EditorState): MarksState {
        const meta = tr.getMeta(key) as BlockMatcher | null | undefined
        const blocks = laidOut(after)
        if (meta !== undefined) {
          cache = new WeakMap()
          sets = new WeakMap()
          return meta ? { matcher: meta, set: build(tr.doc, meta, blocks), blocks } : { matcher: null, set: DecorationSet.empty, blocks }
        }
        if (!prev.matcher) return prev
        // The window moved (or blocks came or went): its blocks are marked from what is remembered.
        const moved = !sameBlocks(prev.blocks, blocks) || (blocks !== null && tr.doc.childCount !== before.doc.childCount)
        if (moved) return { matcher: prev.matcher, set: build(tr.doc, prev.matcher, blocks), blocks }
        if (!tr.docChanged) return prev
        // Typing: the marks move with the text, and the blocks it rewrote get theirs.
        const changed = new Map<number, { pos: number; node: PmNode; set: DecorationSet }>()
        for (const b of touchedBlocks(tr.doc, changedRanges(tr))) {
          const $at = tr.doc.resolve(b.pos)
          const pos = $at.depth === 0 ? b.pos : $at.before(1)
          if (changed.has(pos)) continue
          const node = $at.depth === 0 ? b.node : $at.node(1)
          changed.set(pos, { pos, node, set: inBlocks(blocks, $at.index(0)) ? blockSet(node, prev.matcher) : DecorationSet.empty })
        }
        return { matcher: prev.matcher, set: withBlockSets(prev.set.map(tr.mapping, tr.doc), [...changed.values()]), blocks }
      },
    },
    props: {
      decorations(state) {
        return key.getState(state)?.set ?? DecorationSet.empty
      },
    },
  })
}

/** Every text node of the block, with its offset in the block. */
export function eachText(block: PmNode, fn: (text: string, offset: number) => void): void {
  block.forEach((child, offset) => {
    if (child.isText) fn(child.text ?? '', offset)
  })
}
