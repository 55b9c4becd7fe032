// Find and replace inside the chapter body: every occurrence of the search text is marked, the
// current one differently. Matches are exact (case-sensitive), never span two text nodes and never
// overlap. With no search text the extension does no work at all per transaction. With one, the
// matches of each text block are remembered for that block node: a change re-scans only the
// blocks it rewrote, the marks are mapped through it, and the list of all matches is built only
// when navigation or replacement asks for it.
import { FIND_SELECTION_META } from '../editor/bubblePosition'
import { Extension } from '@tiptap/core'
import { Plugin, PluginKey, TextSelection, type EditorState, type Transaction } from '@tiptap/pm/state'
import { Decoration, DecorationSet, type EditorView } from '@tiptap/pm/view'
import type { Node as PmNode } from '@tiptap/pm/model'

export interface FindMatch {
  from: number
  to: number
}

export interface FindState {
  search: string
  count: number
  index: number
  /** The current match, or null without matches. */
  current: FindMatch | null
  /** Marks of all matches (the current one is drawn by a second set). */
  marks: DecorationSet
  /** The selection that the last find navigation made, while it stands. */
  findSelection: FindMatch | null
}

/** Meta key of transactions sent by this extension; its value is a FindAction. */
export const FIND_META = 'mzFindReplace'

type FindAction =
  | { type: 'search'; search: string }
  | { type: 'index'; index: number; select?: boolean }
  | { type: 'replaced'; index: number }

export const findReplaceKey = new PluginKey<FindState>('findReplace')
const currentKey = new PluginKey('findReplaceCurrent')

const MATCH_CLASS = 'mz-find-match'
const CURRENT_CLASS = 'mz-find-match-current'

const EMPTY: FindState = { search: '', count: 0, index: 0, current: null, marks: DecorationSet.empty, findSelection: null }

// Offsets (from the start of the block's content) of the matches in one text block. Block nodes
// are immutable, so an unchanged block keeps its entry from one document to the next.
const blockCache = new WeakMap<PmNode, { search: string; offsets: number[] }>()

function blockOffsets(block: PmNode, search: string): number[] {
  const hit = blockCache.get(block)
  if (hit && hit.search === search) return hit.offsets
  const offsets: number[] = []
  block.forEach((child, pos) => {
    if (!child.isText) return
    const text = child.text ?? ''
    let at = text.indexOf(search)
    while (at >= 0) {
      offsets.push(pos + at)
      at = text.indexOf(search, at + search.length)
    }
  })
  blockCache.set(block, { search, offsets })
  return offsets
}

/** Calls `fn` with each text block's position and match offsets, in document order; stops on true. */
function eachBlock(doc: PmNode, search: string, fn: (pos: number, offsets: number[]) => boolean | void): void {
  let stop = false
  doc.descendants((node, pos) => {
    if (stop) return false
    if (!node.isTextblock) return true
    const offsets = blockOffsets(node, search)
    if (offsets.length && fn(pos, offsets) === true) stop = true
    return false
  })
}

export function findMatches(doc: PmNode, search: string): FindMatch[] {
  const out: FindMatch[] = []
  if (!search) return out
  eachBlock(doc, search, (pos, offsets) => {
    for (const off of offsets) out.push({ from: pos + 1 + off, to: pos + 1 + off + search.length })
  })
  return out
}

function countMatches(doc: PmNode, search: string): number {
  let n = 0
  eachBlock(doc, search, (_pos, offsets) => {
    n += offsets.length
  })
  return n
}

function matchAt(doc: PmNode, search: string, index: number): FindMatch | null {
  let seen = 0
  let found: FindMatch | null = null
  eachBlock(doc, search, (pos, offsets) => {
    if (index < seen + offsets.length) {
      const from = pos + 1 + offsets[index - seen]
      found = { from, to: from + search.length }
      return true
    }
    seen += offsets.length
  })
  return found
}

const clampIndex = (index: number, count: number) => (count === 0 ? 0 : Math.min(Math.max(0, index), count - 1))

function decorateBlock(pos: number, offsets: number[], search: string): Decoration[] {
  return offsets.map((off) => Decoration.inline(pos + 1 + off, pos + 1 + off + search.length, { class: MATCH_CLASS }))
}

function summarise(doc: PmNode, search: string, index: number, marks: DecorationSet, findSelection: FindMatch | null): FindState {
  const count = countMatches(doc, search)
  const i = clampIndex(index, count)
  return { search, count, index: i, current: count ? matchAt(doc, search, i) : null, marks, findSelection }
}

function freshState(doc: PmNode, search: string, index: number): FindState {
  if (!search) return EMPTY
  const decos: Decoration[] = []
  eachBlock(doc, search, (pos, offsets) => {
    decos.push(...decorateBlock(pos, offsets, search))
  })
  return summarise(doc, search, index, DecorationSet.create(doc, decos), null)
}

/** Ranges of the new document that the transaction's steps wrote. */
export function changedRanges(tr: Transaction): FindMatch[] {
  const ranges: FindMatch[] = []
  const maps = tr.mapping.maps
  for (let i = 0; i < maps.length; i += 1) {
    maps[i].forEach((_oldStart, _oldEnd, newStart, newEnd) => {
      let from = newStart
      let to = newEnd
      for (let j = i + 1; j < maps.length; j += 1) {
        from = maps[j].map(from, -1)
        to = maps[j].map(to, 1)
      }
      ranges.push({ from, to: Math.max(from, to) })
    })
  }
  return ranges
}

/** The text blocks of `doc` that overlap the changed ranges. */
export function touchedBlocks(doc: PmNode, ranges: FindMatch[]): { pos: number; node: PmNode }[] {
  const seen = new Set<number>()
  const blocks: { pos: number; node: PmNode }[] = []
  const size = doc.content.size
  for (const r of ranges) {
    // One position of slack on each side: a change at a block's edge also touches that block.
    const from = Math.max(0, Math.min(size, r.from - 1))
    const to = Math.max(from, Math.min(size, r.to + 1))
    doc.nodesBetween(from, to, (node, pos) => {
      if (node.isTextblock) {
        if (!seen.has(pos)) {
          seen.add(pos)
          blocks.push({ pos, node })
        }
        return false
      }
      return true
    })
  }
  return blocks
}

/** Text blocks of `doc` overlapping [from, to] (one position of slack each side), deduplicated into `into`. */
function blocksNear(doc: PmNode, from: number, to: number, into: Map<number, PmNode>): void {
  const size = doc.content.size
  const a = Math.max(0, Math.min(size, from - 1))
  const b = Math.max(a, Math.min(size, to + 1))
  doc.nodesBetween(a, b, (node, pos) => {
    if (!node.isTextblock) return true
    into.set(pos, node)
    return false
  })
}

/**
 * The match count and the current match after a change, from the blocks each step rewrote: the
 * blocks a step left alone keep their matches, so only rewritten blocks are counted again. The
 * current match is looked up afresh only when the matches before it may have changed.
 */
function followChange(prev: FindState, tr: Transaction): { count: number; current: FindMatch | null; index: number } {
  const { search } = prev
  let count = prev.count
  let current = prev.current
  let lost = current === null
  tr.steps.forEach((_step, i) => {
    const before = tr.docs[i]
    const after = i + 1 < tr.docs.length ? tr.docs[i + 1] : tr.doc
    const map = tr.mapping.maps[i]
    const oldBlocks = new Map<number, PmNode>()
    const newBlocks = new Map<number, PmNode>()
    map.forEach((oldStart, oldEnd, newStart, newEnd) => {
      blocksNear(before, oldStart, oldEnd, oldBlocks)
      blocksNear(after, newStart, newEnd, newBlocks)
    })
    let delta = 0
    let deltaBefore = 0
    const mappedFrom = current && !lost ? map.mapResult(current.from, 1) : null
    for (const [pos, node] of oldBlocks) {
      const n = blockOffsets(node, search).length
      delta -= n
      if (current && !lost) {
        if (pos <= current.from && current.to <= pos + node.nodeSize) lost = true
        else if (pos < current.from) deltaBefore -= n
      }
    }
    for (const [pos, node] of newBlocks) {
      const n = blockOffsets(node, search).length
      delta += n
      if (current && !lost && mappedFrom && pos < mappedFrom.pos) deltaBefore += n
    }
    count += delta
    if (current && !lost) {
      const to = map.mapResult(current.to, -1)
      if (deltaBefore !== 0 || mappedFrom!.deleted || to.deleted) lost = true
      else current = { from: mappedFrom!.pos, to: to.pos }
    }
  })
  const index = clampIndex(prev.index, count)
  if (!count) return { count: 0, current: null, index: 0 }
  if (lost || index !== prev.index || !current) return { count, index, current: matchAt(tr.doc, search, index) }
  return { count, index, current }
}

function mappedState(prev: FindState, tr: Transaction, doc: PmNode): FindState {
  const blocks = touchedBlocks(doc, changedRanges(tr))
  let marks = prev.marks.map(tr.mapping, doc)
  const stale: Decoration[] = []
  const fresh: Decoration[] = []
  for (const b of blocks) {
    const had = marks.find(b.pos, b.pos + b.node.nodeSize)
    const offsets = blockOffsets(b.node, prev.search)
    // Typing beside a match only moves it, and the mapped mark already sits right.
    const same = had.length === offsets.length && had.every((d) => offsets.includes(d.from - b.pos - 1) && d.to - d.from === prev.search.length)
    if (same) continue
    stale.push(...had)
    fresh.push(...decorateBlock(b.pos, offsets, prev.search))
  }
  if (stale.length) marks = marks.remove(stale)
  if (fresh.length) marks = marks.add(doc, fresh)
  const { count, index, current } = followChange(prev, tr)
  return { search: prev.search, count, index, current, marks, findSelection: null }
}

function applyAction(prev: FindState, action: FindAction, tr: Transaction, doc: PmNode): FindState {
  switch (action.type) {
    case 'search':
      return action.search === prev.search ? prev : freshState(doc, action.search, prev.index)
    case 'index': {
      const index = clampIndex(action.index, prev.count)
      const current = prev.count ? matchAt(doc, prev.search, index) : null
      return { ...prev, index, current, findSelection: action.select && current ? { ...current } : prev.findSelection }
    }
    case 'replaced': {
      const next = tr.docChanged ? mappedState(prev, tr, doc) : prev
      return summarise(doc, next.search, action.index, next.marks, null)
    }
  }
}

export function findState(state: EditorState): FindState {
  return findReplaceKey.getState(state) ?? EMPTY
}

/** All matches of the current search, in document order (built on demand). */
export function matchList(state: EditorState): FindMatch[] {
  const s = findState(state)
  return s.search ? findMatches(state.doc, s.search) : []
}

/**
 * Whether the current selection was made by find navigation ("下一个"/"上一个"): such a selection
 * must not raise the selection toolbar.
 */
export function isFindSelection(state: EditorState): boolean {
  const made = findState(state).findSelection
  if (!made) return false
  const { from, to } = state.selection
  return made.from === from && made.to === to
}

function scrollToMiddle(view: EditorView, pos: number) {
  try {
    const coords = view.coordsAtPos(pos)
    let scroller: HTMLElement | null = view.dom.parentElement
    while (scroller && !(scroller.scrollHeight > scroller.clientHeight && /(auto|scroll)/.test(getComputedStyle(scroller).overflowY))) {
      scroller = scroller.parentElement
    }
    if (!scroller) return
    const box = scroller.getBoundingClientRect()
    const top = scroller.scrollTop + (coords.top - box.top) - scroller.clientHeight / 2
    scroller.scrollTo({ top: Math.max(0, top), behavior: 'smooth' })
  } catch {
    // No layout (hidden view): nothing to scroll.
  }
}

function goTo(tr: Transaction, state: EditorState, view: EditorView, dispatch: unknown, index: number): boolean {
  const n = findState(state).count
  if (!n) return false
  if (!dispatch) return true
  const i = ((index % n) + n) % n
  const m = matchAt(state.doc, findState(state).search, i)
  if (!m) return false
  tr.setSelection(TextSelection.create(tr.doc, m.from, m.to))
  tr.setMeta(FIND_META, { type: 'index', index: i, select: true } satisfies FindAction)
  // A selection made by find does not raise the selection toolbar.
  tr.setMeta(FIND_SELECTION_META, true)
  // Scroll once the view shows the new selection.
  queueMicrotask(() => {
    if (!view.isDestroyed) scrollToMiddle(view, m.from)
  })
  return true
}

declare module '@tiptap/core' {
  interface Commands<ReturnType> {
    findReplace: {
      /** Sets the search text (empty clears every mark). The current index is kept, clamped. */
      setSearchTerm: (search: string) => ReturnType
      findNext: () => ReturnType
      findPrevious: () => ReturnType
      /** Replaces the current match; an empty replacement does nothing. */
      replaceCurrent: (replacement: string) => ReturnType
      /** Replaces every match, last to first, and makes the first match current. */
      replaceAll: (replacement: string) => ReturnType
      clearSearch: () => ReturnType
    }
  }
}

export const FindReplace = Extension.create({
  name: 'findReplace',

  addCommands() {
    return {
      setSearchTerm:
        (search: string) =>
        ({ tr, dispatch }) => {
          if (dispatch) tr.setMeta(FIND_META, { type: 'search', search } satisfies FindAction)
          return true
        },
      clearSearch:
        () =>
        ({ tr, dispatch }) => {
          if (dispatch) tr.setMeta(FIND_META, { type: 'search', search: '' } satisfies FindAction)
          return true
        },
      findNext:
        () =>
        ({ tr, state, view, dispatch }) => goTo(tr, state, view, dispatch, findState(state).index + 1),
      findPrevious:
        () =>
        ({ tr, state, view, dispatch }) => goTo(tr, state, view, dispatch, findState(state).index - 1),
      replaceCurrent:
        (replacement: string) =>
        ({ tr, state, dispatch }) => {
          const s = findState(state)
          const m = s.current
          if (!replacement || !m) return false
          if (dispatch) {
            tr.insertText(replacement, m.from, m.to)
            tr.setMeta(FIND_META, { type: 'replaced', index: s.index } satisfies FindAction)
          }
          return true
        },
      replaceAll:
        (replacement: string) =>
        ({ tr, state, dispatch }) => {
          const s = findState(state)
          if (!replacement || !s.count) return false
          if (dispatch) {
            const all = matchList(state)
            for (let i = all.length - 1; i >= 0; i -= 1) tr.insertText(replacement, all[i].from, all[i].to)
            tr.setMeta(FIND_META, { type: 'replaced', index: 0 } satisfies FindAction)
          }
          return true
        },
    }
  },

  addProseMirrorPlugins() {
    return [
      new Plugin<FindState>({
        key: findReplaceKey,
        state: {
          init: () => EMPTY,
          apply(tr, prev, _old, next) {
            const action = tr.getMeta(FIND_META) as FindAction | undefined
            if (action) return applyAction(prev, action, tr, next.doc)
            if (!prev.search) return prev
            if (tr.docChanged) return mappedState(prev, tr, next.doc)
            if (prev.findSelection && tr.selectionSet) return { ...prev, findSelection: null }
            return prev
          },
        },
        props: {
          decorations(state) {
            const s = findReplaceKey.getState(state)
            return s && s.search ? s.marks : null
          },
        },
      }),
      // The current match, drawn apart so that moving it never rebuilds the marks of all matches.
      new Plugin({
        key: currentKey,
        props: {
          decorations(state) {
            const m = findReplaceKey.getState(state)?.current
            return m ? DecorationSet.create(state.doc, [Decoration.inline(m.from, m.to, { class: CURRENT_CLASS })]) : null
          },
        },
      }),
    ]
  },
})
