// Marks over the chapter text that follow a pattern (names of characters and settings, sensitive
// words): a decoration set kept per editor. Only the blocks the editor lays out (its render
// window) carry marks, so a keystroke costs the same in a long chapter as in a short one; when the
// window moves, the blocks that came into it are marked and those that left it lose their marks.
// A change re-marks only the text blocks it rewrote; the marks of every other block are mapped
// through it. Each block's matches are remembered for the block node (immutable), so a block the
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

/**
 * A plugin keeping the marks of `key`. Set a new matcher (or null to clear) with
 * `tr.setMeta(key, matcher)`. `laidOut` tells which blocks are laid out; the plugin must come after
 * the render window in the editor's plugins to see the window of the same transaction.
 */
export function blockMarksPlugin(key: PluginKey<MarksState>, laidOut: LaidOutBlocks = renderedBlocks): Plugin<MarksState> {
  // Matches per block node, for the current matcher only (a new matcher starts a new cache).
  let cache = new WeakMap<PmNode, BlockMatch[]>()
  /** The marks of every text block inside the given top-level blocks. */
  const build = (doc: PmNode, matcher: BlockMatcher, blocks: readonly BlockRange[] | null): DecorationSet => {
    const decos: Decoration[] = []
    const visit = (node: PmNode, pos: number) => {
      if (node.isTextblock) {
        const found = blockMatches(cache, matcher, node)
        if (found.length) decos.push(...decorate(pos, found))
        return false
      }
      return true
    }
    if (blocks === null) doc.descendants(visit)
    else {
      const last = doc.childCount - 1
      for (const r of blocks) {
        if (r.from > last) continue
        let pos = 0
        for (let i = 0; i < r.from; i += 1) pos += doc.child(i).nodeSize
        for (let i = r.from; i <= Math.min(r.to, last); i += 1) {
          const child = doc.child(i)
          if (visit(child, pos)) child.descendants((node, at) => visit(node, pos + 1 + at))
          pos += child.nodeSize
        }
      }
    }
    return DecorationSet.create(doc, decos)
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
          return meta ? { matcher: meta, set: build(tr.doc, meta, blocks), blocks } : { matcher: null, set: DecorationSet.empty, blocks }
        }
        if (!prev.matcher) return prev
        // The window moved (or blocks came or went): its blocks are marked from what is remembered.
        const moved = !sameBlocks(prev.blocks, blocks) || (blocks !== null && tr.doc.childCount !== before.doc.childCount)
        if (moved) return { matcher: prev.matcher, set: build(tr.doc, prev.matcher, blocks), blocks }
        if (!tr.docChanged) return prev
        let set = prev.set.map(tr.mapping, tr.doc)
        const stale: Decoration[] = []
        const fresh: Decoration[] = []
        for (const b of touchedBlocks(tr.doc, changedRanges(tr))) {
          stale.push(...set.find(b.pos, b.pos + b.node.nodeSize))
          if (inBlocks(blocks, tr.doc.resolve(b.pos).index(0))) fresh.push(...decorate(b.pos, blockMatches(cache, prev.matcher, b.node)))
        }
        if (stale.length) set = set.remove(stale)
        if (fresh.length) set = set.add(tr.doc, fresh)
        return { matcher: prev.matcher, set, blocks }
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
