// Marks over the chapter text that follow a pattern (names of characters and settings, sensitive
// words): a decoration set kept per editor. A change re-marks only the text blocks it rewrote;
// the marks of every other block are mapped through it. The whole text is marked again only when
// the pattern itself changes. Each block's matches are remembered for the block node (immutable),
// so a block the change left alone is never scanned again.
import { Plugin, PluginKey, type Transaction } from '@tiptap/pm/state'
import { Decoration, DecorationSet } from '@tiptap/pm/view'
import type { Node as PmNode } from '@tiptap/pm/model'
import { changedRanges, touchedBlocks } from './findReplace'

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
}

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
 * `tr.setMeta(key, matcher)`.
 */
export function blockMarksPlugin(key: PluginKey<MarksState>): Plugin<MarksState> {
  // Matches per block node, for the current matcher only (a new matcher starts a new cache).
  let cache = new WeakMap<PmNode, BlockMatch[]>()
  const all = (doc: PmNode, matcher: BlockMatcher): DecorationSet => {
    const decos: Decoration[] = []
    doc.descendants((node, pos) => {
      if (!node.isTextblock) return true
      const found = blockMatches(cache, matcher, node)
      if (found.length) decos.push(...decorate(pos, found))
      return false
    })
    return DecorationSet.create(doc, decos)
  }
  return new Plugin<MarksState>({
    key,
    state: {
      init: () => ({ matcher: null, set: DecorationSet.empty }),
      apply(tr: Transaction, prev: MarksState): MarksState {
        const meta = tr.getMeta(key) as BlockMatcher | null | undefined
        if (meta !== undefined) {
          cache = new WeakMap()
          return meta ? { matcher: meta, set: all(tr.doc, meta) } : { matcher: null, set: DecorationSet.empty }
        }
        if (!prev.matcher || !tr.docChanged) return prev
        let set = prev.set.map(tr.mapping, tr.doc)
        const stale: Decoration[] = []
        const fresh: Decoration[] = []
        for (const b of touchedBlocks(tr.doc, changedRanges(tr))) {
          stale.push(...set.find(b.pos, b.pos + b.node.nodeSize))
          fresh.push(...decorate(b.pos, blockMatches(cache, prev.matcher, b.node)))
        }
        if (stale.length) set = set.remove(stale)
        if (fresh.length) set = set.add(tr.doc, fresh)
        return { matcher: prev.matcher, set }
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
