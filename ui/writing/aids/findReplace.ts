// Find and replace inside the chapter body: every occurrence of the search text is marked, the
// current one differently. Matches are exact (case-sensitive), never span two text nodes and never
// overlap. With no search text the extension does no work at all per transaction; with one, a
// change re-scans only the text blocks it touched and maps every other match through it.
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
  matches: FindMatch[]
  index: number
  /** Marks of all matches (the current one is added when drawn). */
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

const MATCH_CLASS = 'mz-find-match'
const CURRENT_CLASS = 'mz-find-match-current'

const EMPTY: FindState = { search: '', matches: [], index: 0, marks: DecorationSet.empty, findSelection: null }

/** Matches of `search` in the text nodes of `node`, whose content starts at `offset`. */
function scanNode(node: PmNode, offset: number, search: string, into: FindMatch[]): void {
  node.descendants((child, pos) => {
    if (!child.isText) return true
    const text = child.text ?? ''
    let at = text.indexOf(search)
    while (at >= 0) {
      const from = offset + pos + at
      into.push({ from, to: from + search.length })
      at = text.indexOf(search, at + search.length)
    }
    return false
  })
}

export function findMatches(doc: PmNode, search: string): FindMatch[] {
  const out: FindMatch[] = []
  if (search) scanNode(doc, 0, search, out)
  return out
}

const clampIndex = (index: number, count: number) => (count === 0 ? 0 : Math.min(Math.max(0, index), count - 1))

function decorate(matches: FindMatch[]) {
  return matches.map((m) => Decoration.inline(m.from, m.to, { class: MATCH_CLASS }))
}

function freshState(doc: PmNode, search: string, index: number, findSelection: FindMatch | null): FindState {
  if (!search) return EMPTY
  const matches = findMatches(doc, search)
  return { search, matches, index: clampIndex(index, matches.length), marks: DecorationSet.create(doc, decorate(matches)), findSelection }
}

/** Ranges of the new document that the transaction's steps wrote. */
function changedRanges(tr: Transaction): FindMatch[] {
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

/** The text blocks of `doc` that overlap the changed ranges, as [start, end) of their content. */
function touchedBlocks(doc: PmNode, ranges: FindMatch[]): { pos: number; node: PmNode }[] {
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

function mappedState(prev: FindState, tr: Transaction, doc: PmNode): FindState {
  const blocks = touchedBlocks(doc, changedRanges(tr))
  const inTouched = (m: FindMatch) => blocks.some((b) => m.from >= b.pos && m.to <= b.pos + b.node.nodeSize)
  const kept: FindMatch[] = []
  for (const m of prev.matches) {
    const from = tr.mapping.mapResult(m.from, 1)
    const to = tr.mapping.mapResult(m.to, -1)
    if (from.deleted || to.deleted || to.pos - from.pos !== m.to - m.from) continue
    const moved = { from: from.pos, to: to.pos }
    if (!inTouched(moved)) kept.push(moved)
  }
  const found: FindMatch[] = []
  for (const b of blocks) scanNode(b.node, b.pos + 1, prev.search, found)
  // Drop marks that the change invalidated, then add the fresh ones of the touched blocks.
  let marks = prev.marks.map(tr.mapping, doc)
  const stale: Decoration[] = []
  for (const b of blocks) stale.push(...marks.find(b.pos, b.pos + b.node.nodeSize))
  if (stale.length) marks = marks.remove(stale)
  if (found.length) marks = marks.add(doc, decorate(found))
  const matches = found.length ? kept.concat(found).sort((a, b) => a.from - b.from) : kept
  return { search: prev.search, matches, index: clampIndex(prev.index, matches.length), marks, findSelection: null }
}

function applyAction(prev: FindState, action: FindAction, tr: Transaction, doc: PmNode): FindState {
  switch (action.type) {
    case 'search':
      return action.search === prev.search ? prev : freshState(doc, action.search, prev.index, null)
    case 'index': {
      const index = clampIndex(action.index, prev.matches.length)
      const m = prev.matches[index]
      return { ...prev, index, findSelection: action.select && m ? { ...m } : prev.findSelection }
    }
    case 'replaced': {
      const next = tr.docChanged ? mappedState(prev, tr, doc) : prev
      return { ...next, index: clampIndex(action.index, next.matches.length) }
    }
  }
}

export function findState(state: EditorState): FindState {
  return findReplaceKey.getState(state) ?? EMPTY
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
  const s = findState(state)
  const n = s.matches.length
  if (!n) return false
  if (!dispatch) return true
  const i = ((index % n) + n) % n
  const m = s.matches[i]
  tr.setSelection(TextSelection.create(tr.doc, m.from, m.to))
  tr.setMeta(FIND_META, { type: 'index', index: i, select: true } satisfies FindAction)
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
          const m = s.matches[s.index]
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
          if (!replacement || !s.matches.length) return false
          if (dispatch) {
            for (let i = s.matches.length - 1; i >= 0; i -= 1) tr.insertText(replacement, s.matches[i].from, s.matches[i].to)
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
            if (!s || !s.search) return null
            const m = s.matches[s.index]
            return m ? s.marks.add(state.doc, [Decoration.inline(m.from, m.to, { class: CURRENT_CLASS })]) : s.marks
          },
        },
      }),
    ]
  },
})
