import { describe, expect, it } from 'vitest'
import { Schema, type Node as PmNode } from '@tiptap/pm/model'
import { Editor } from '@tiptap/core'
import StarterKit from '@tiptap/starter-kit'
import { EditorState, TextSelection } from '@tiptap/pm/state'
import { DecorationSet, EditorView } from '@tiptap/pm/view'
import {
  blocksInBand, changedBlocks, covers, estimateStride, GAP_ATTRIBUTE, KEPT_CLASS, keptMarks, RenderWindow, renderedBlocks, renderedRanges, windowRule,
  type BlockMetrics, type BlockRange,
} from './renderWindow'

describe('render window ranges', () => {
  it.each([
    ['view in the middle, caret inside it', 1000, [400, 420], [410, 410], 50, [[0, 0], [350, 470], [999, 999]]],
    ['caret far below the view keeps its own range', 1000, [100, 110], [800, 800], 20, [[0, 0], [80, 130], [799, 801], [999, 999]]],
    ['a selection over the whole body keeps its two ends, not all between', 1000, [100, 110], [0, 999], 20, [[0, 1], [80, 130], [998, 999]]],
    ['view at the top merges with the first block', 1000, [0, 10], [5, 5], 20, [[0, 30], [999, 999]]],
    ['view at the end merges with the last block', 1000, [990, 999], [995, 995], 20, [[0, 0], [970, 999]]],
    ['a long selection far from the view keeps both ends', 1000, [500, 510], [650, 700], 10, [[0, 0], [490, 520], [649, 651], [699, 701], [999, 999]]],
  ])('%s', (_name, count, [vf, vt], [sf, st], margin, expected) => {
    const ranges = renderedRanges(count, { from: vf, to: vt }, { from: sf, to: st }, margin)
    expect(ranges.map((r) => [r.from, r.to])).toEqual(expected)
  })

  it('covers a range only when one kept range holds all of it', () => {
    const ranges = [{ from: 0, to: 0 }, { from: 10, to: 20 }, { from: 30, to: 40 }]
    expect(covers(ranges, { from: 12, to: 20 })).toBe(true)
    expect(covers(ranges, { from: 18, to: 31 })).toBe(false)
    expect(covers(ranges, { from: 41, to: 41 })).toBe(false)
  })
})

const schema = new Schema({ nodes: { doc: { content: 'block+' }, paragraph: { group: 'block', content: 'text*' }, text: {} } })
const para = (t: string) => schema.node('paragraph', null, t ? [schema.text(t)] : [])

describe('render window rule', () => {
  it('takes the children not marked kept out of layout and keeps the place of each skipped run', () => {
    const rule = windowRule('[data-render-window="7"]', [{ from: 0, to: 0 }, { from: 350, to: 470 }, { from: 999, to: 999 }], 1000, [0, 9421.456, 15000])
    expect(rule).toBe(
      [
        '[data-render-window="7"] > * { display: none !important; }',
        '[data-render-window="7"] > .mz-rw-keep { display: revert !important; }',
        '[data-render-window="7"] > [data-rw-gap="1"] { border-top: 9421.46px solid transparent !important; overflow-anchor: none; }',
        '[data-render-window="7"] > [data-rw-gap="2"] { border-top: 15000px solid transparent !important; overflow-anchor: none; }',
      ].join('\n'),
    )
  })

  it('is empty when everything is kept', () => {
    expect(windowRule('[x]', [{ from: 0, to: 9 }], 10)).toBe('')
    expect(windowRule('[x]', [], 0)).toBe('')
  })

  it('marks the kept blocks, numbering the first block after each skipped run', () => {
    const doc = schema.node('doc', null, Array.from({ length: 10 }, (_, i) => para(`段${i}`)))
    const marks = keptMarks(doc, [{ from: 0, to: 0 }, { from: 4, to: 6 }, { from: 9, to: 9 }])
    const found = marks.find().map((d) => {
      const index = doc.resolve(d.from).index(0)
      return [index, (d as unknown as { type: { attrs: Record<string, string> } }).type.attrs[GAP_ATTRIBUTE] ?? null]
    })
    expect(found).toEqual([[0, null], [4, '1'], [5, null], [6, null], [9, '2']])
  })

  it('builds the same set as DecorationSet.create, and one a real view draws', () => {
    const drawn = new Schema({
      nodes: {
        doc: { content: 'block+' },
        paragraph: { group: 'block', content: 'text*', toDOM: () => ['p', 0] },
        blockquote: { group: 'block', content: 'paragraph+', toDOM: () => ['blockquote', 0] },
        text: {},
      },
    })
    const p = (t: string) => drawn.node('paragraph', null, [drawn.text(t)])
    const doc = drawn.node('doc', null, [
      ...Array.from({ length: 6 }, (_, i) => p(`段${i}`)),
      drawn.node('blockquote', null, [p('引文'), p('引文二')]),
      ...Array.from({ length: 5 }, (_, i) => p(`后${i}`)),
    ])
    const cases: BlockRange[][] = [
      [{ from: 0, to: 11 }],
      [{ from: 0, to: 0 }, { from: 5, to: 7 }, { from: 11, to: 11 }],
      [{ from: 2, to: 3 }],
      [],
    ]
    const shape = (set: DecorationSet) =>
      set.find().map((d) => [d.from, d.to, JSON.stringify((d as unknown as { type: { attrs: unknown } }).type.attrs)])
    for (const ranges of cases) {
      const built = keptMarks(doc, ranges)
      const reference = DecorationSet.create(doc, built.find())
      expect(shape(built)).toEqual(shape(reference))
      // What the view asks of the set for each block while it draws: the same answer as the plain set's.
      let offset = 0
      doc.forEach((child) => {
        expect(built.forChild(offset, child)).toBe(reference.forChild(offset, child))
        offset += child.nodeSize
      })
      // Inside the quote (block 6) the set holds nothing of its own: the marks are the blocks'.
      expect(built.find(doc.child(0).nodeSize * 6 + 1, doc.child(0).nodeSize * 6 + doc.child(6).nodeSize - 1).length).toBe(
        reference.find(doc.child(0).nodeSize * 6 + 1, doc.child(0).nodeSize * 6 + doc.child(6).nodeSize - 1).length,
      )
    }
    const host = document.createElement('div')
    document.body.appendChild(host)
    const ranges = [{ from: 0, to: 0 }, { from: 5, to: 7 }, { from: 11, to: 11 }]
    const view = new EditorView(host, {
      state: EditorState.create({ doc }),
      decorations: (state) => keptMarks(state.doc, ranges),
    })
    try {
      const kept = Array.from(view.dom.children).map((el, i) => (el.classList.contains(KEPT_CLASS) ? i : -1)).filter((i) => i >= 0)
      expect(kept).toEqual([0, 5, 6, 7, 11])
      expect(view.dom.children[5]!.getAttribute(GAP_ATTRIBUTE)).toBe('1')
      expect(view.dom.children[11]!.getAttribute(GAP_ATTRIBUTE)).toBe('2')
    } finally {
      view.destroy()
      host.remove()
    }
  })

  it('keeps the rule and moves the marks when Enter splits a block inside the window, in a real editor', () => {
    const host = document.createElement('div')
    document.body.appendChild(host)
    const lines = Array.from({ length: 60 }, (_, i) => `第${i}段`)
    const editor = new Editor({
      element: host,
      extensions: [StarterKit, RenderWindow.configure({ minBlocks: 10, margin: 2 })],
      content: lines.map((l) => `<p>${l}</p>`).join(''),
    })
    try {
      const plugin = editor.state.plugins.find((p) => (p.spec.key as unknown as { key?: string })?.key?.startsWith('renderWindow'))!
      const at = (index: number) => {
        let pos = 0
        for (let i = 0; i < index; i += 1) pos += editor.state.doc.child(i).nodeSize
        return pos + 1
      }
      editor.view.dispatch(editor.state.tr.setSelection(TextSelection.create(editor.state.doc, at(25) + 2)).setMeta(plugin.spec.key!, { window: { from: 20, to: 30 } }))
      const sheet = () => document.querySelector(`style[data-render-window="${editor.view.dom.getAttribute('data-render-window')}"]`)!.textContent
      const kept = () => [...editor.view.dom.children].map((el, i) => (el.classList.contains('mz-rw-keep') ? i : -1)).filter((i) => i >= 0)
      const skipped = () => [...editor.view.dom.children].map((el) => getComputedStyle(el).display === 'none')
      const rule = sheet()
      expect(rule).toContain('> .mz-rw-keep')
      expect(renderedBlocks(editor.state)).toEqual([{ from: 0, to: 0 }, { from: 20, to: 30 }, { from: 59, to: 59 }])
      expect(kept()).toEqual([0, ...Array.from({ length: 11 }, (_, i) => 20 + i), 59])
      expect(skipped().filter(Boolean)).toHaveLength(60 - 13)
      expect(editor.view.dom.children[20]!.getAttribute('data-rw-gap')).toBe('1')

      editor.commands.splitBlock()
      expect(editor.state.doc.childCount).toBe(61)
      // The rule does not count positions: the same text, so the browser restyles nothing for it.
      expect(sheet()).toBe(rule)
      expect(renderedBlocks(editor.state)).toEqual([{ from: 0, to: 0 }, { from: 20, to: 31 }, { from: 60, to: 60 }])
      expect(kept()).toEqual([0, ...Array.from({ length: 12 }, (_, i) => 20 + i), 60])
      expect(skipped()[26]).toBe(false)
      expect(skipped()[32]).toBe(true)

      // Typing inside a kept block keeps every mark where it was.
      editor.commands.insertContent('风')
      expect(kept()).toEqual([0, ...Array.from({ length: 12 }, (_, i) => 20 + i), 60])
      // A short body is left to the browser.
      editor.commands.setContent('<p>短</p>')
      expect(renderedBlocks(editor.state)).toBeNull()
      expect(kept()).toEqual([])
    } finally {
      editor.destroy()
      host.remove()
    }
  })
})

describe('render window of a new editor', () => {
  it.each([
    ['a long body keeps only the blocks around the caret from its first state', 40, [{ from: 0, to: 3 }, { from: 39, to: 39 }], [0, 1, 2, 3, 39]],
    ['a short body is left to the browser', 8, null, []],
  ])('%s', (_name, count, ranges, kept) => {
    const host = document.createElement('div')
    document.body.appendChild(host)
    const editor = new Editor({
      element: host,
      extensions: [StarterKit, RenderWindow.configure({ minBlocks: 10, margin: 3 })],
      content: Array.from({ length: count }, (_, i) => `<p>第${i}段</p>`).join(''),
    })
    try {
      expect(renderedBlocks(editor.state)).toEqual(ranges)
      expect([...editor.view.dom.children].map((el, i) => (el.classList.contains('mz-rw-keep') ? i : -1)).filter((i) => i >= 0)).toEqual(kept)
    } finally {
      editor.destroy()
      host.remove()
    }
  })
})

describe('blocks in a band', () => {
  it.each([
    ['a band inside the stack', [60, 60, 60, 60, 60, 60], 70, 190, [1, 3]],
    ['the space after a block belongs to it', [60, 60, 60], 55, 80, [0, 1]],
    ['a band above everything keeps the first block', [60, 60], -100, -50, [0, 0]],
    ['a band below everything keeps the last block', [60, 60], 500, 900, [1, 1]],
    ['one block', [300], 0, 900, [0, 0]],
    ['blocks of different heights', [20, 500, 20, 20], 530, 545, [2, 3]],
  ])('%s', (_name, strides, top, bottom, expected) => {
    const range = blocksInBand(strides.length, (i) => strides[i]!, top, bottom)
    expect(range && [range.from, range.to]).toEqual(expected)
  })

  it('is null without blocks', () => {
    expect(blocksInBand(0, () => 10, 0, 100)).toBeNull()
  })
})

describe('estimated block height', () => {
  const metrics: BlockMetrics = { width: 320, fontSize: 16, lineHeight: 24, letterSpacing: 0, indent: 32, gap: 8 }
  it.each([
    ['an empty block takes one line', '', 32],
    ['a line of wide characters that just fits after the indent', '山'.repeat(18), 32],
    ['one wide character more wraps', '山'.repeat(19), 56],
    ['narrow characters are about half as wide', 'a'.repeat(56), 56],
    ['a hard break starts a line', '甲\n乙', 56],
    ['a surrogate pair is one wide character', '𠀀'.repeat(18), 32],
    ['a long paragraph: 18 on the first line, 20 on each after', '山'.repeat(200), 11 * 24 + 8],
  ])('%s', (_name, text, expected) => {
    expect(estimateStride(text, metrics)).toBe(expected)
  })

  it('falls back to one and a half times the font size for the line', () => {
    expect(estimateStride('山', { ...metrics, lineHeight: 0 })).toBe(24 + 8)
  })
})

describe('changed blocks', () => {
  const p = para
  const base = ['甲', '乙', '丙', '丁', '戊'].map(p)
  const doc = (blocks: PmNode[]) => schema.node('doc', null, blocks)
  const before = doc(base)

  it.each([
    ['one block typed into', () => doc([base[0]!, base[1]!, p('丙一'), base[3]!, base[4]!]), [2, 2]],
    ['a block split in two', () => doc([base[0]!, p('乙'), p(''), base[2]!, base[3]!, base[4]!]), [1, 2]],
    ['the first block removed', () => doc(base.slice(1)), [0, 0]],
    ['the last block removed', () => doc(base.slice(0, 4)), [3, 3]],
    ['two far blocks changed', () => doc([p('甲一'), base[1]!, base[2]!, base[3]!, p('戊一')]), [0, 4]],
  ])('%s', (_name, make, expected) => {
    const range = changedBlocks(before, make())
    expect(range && [range.from, range.to]).toEqual(expected)
  })

  it('is null for the same blocks', () => {
    expect(changedBlocks(before, doc([...base]))).toBeNull()
  })
})
