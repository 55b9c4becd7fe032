import { describe, expect, it } from 'vitest'
import { Editor } from '@tiptap/core'
import StarterKit from '@tiptap/starter-kit'
import { ANCHOR_MOVED_TEXT, AnchorJumps, anchorFits, anchorLabel, buildPlotSelection, plotSelectionTool, textOfRange } from './plotBinding'

function docOf(content: string | object) {
  const editor = new Editor({ extensions: [StarterKit], content })
  const doc = editor.state.doc
  editor.destroy()
  return doc
}

const para = (text: string) => ({ type: 'paragraph', content: [{ type: 'text', text }] })
// Two paragraphs; the first begins with two spaces (positions 1 to 3).
const doc = docOf({ type: 'doc', content: [para('  林风推开木门。'), para('门外是雪。')] })
const end = doc.content.size - 1

describe('plot binding payload', () => {
  it('takes the selected blocks joined by line feeds, trimmed, with their positions and a label', () => {
    const result = buildPlotSelection({ bookId: '7', chapterId: 12, chapterTitle: '第一章 雪夜', doc, from: 1, to: end, type: 'bind-timeline' })
    expect(result).toEqual({
      ok: true,
      detail: {
        bookId: '7',
        chapterId: 12,
        chapterTitle: '第一章 雪夜',
        anchorStart: 1,
        anchorEnd: end,
        anchorText: '林风推开木门。\n门外是雪。',
        anchorLabel: '第一章 雪夜 · 林风推开木门。\n门外是雪。',
        type: 'bind-timeline',
      },
    })
  })

  it('cuts the label after 18 characters and names an untitled chapter "当前章节"', () => {
    const text = '一二三四五六七八九十甲乙丙丁戊己庚辛壬癸'
    expect(anchorLabel('', text)).toBe('当前章节 · 一二三四五六七八九十甲乙丙丁戊己庚辛')
    expect(anchorLabel('  ', '短句')).toBe('当前章节 · 短句')
    // A character outside the basic plane is one character, never half of one.
    expect(anchorLabel('章', '😀'.repeat(20))).toBe(`章 · ${'😀'.repeat(18)}`)
    const long = docOf(`<p>${text}</p>`)
    const result = buildPlotSelection({ bookId: '1', chapterId: 3, chapterTitle: '', doc: long, from: 1, to: long.content.size - 1, type: 'bind-storyline' })
    expect(result.ok && result.detail.anchorLabel).toBe('当前章节 · 一二三四五六七八九十甲乙丙丁戊己庚辛')
    expect(result.ok && result.detail.anchorText).toBe(text)
  })

  it.each([
    ['no open chapter', { chapterId: null, doc, from: 1, to: 5 }, '请先打开章节'],
    ['no document', { chapterId: 4, doc: null, from: 1, to: 5 }, '请先打开章节'],
    ['an empty selection', { chapterId: 4, doc, from: 3, to: 3 }, '请先选中需要绑定的正文'],
    ['a selection of spaces only', { chapterId: 4, doc, from: 1, to: 3 }, '请先选中需要绑定的正文'],
  ])('refuses %s', (_name, input, message) => {
    expect(buildPlotSelection({ bookId: '1', chapterTitle: 'x', type: 'create-plot-node', ...input })).toEqual({ ok: false, message })
  })

  it('orders a backwards range and reads hard breaks as line feeds', () => {
    const withBreak = docOf('<p>甲<br>乙</p>')
    expect(textOfRange(withBreak, 1, withBreak.content.size - 1)).toBe('甲\n乙')
    const result = buildPlotSelection({ bookId: '1', chapterId: 2, chapterTitle: 't', doc, from: 6, to: 3, type: 'bind-storyline' })
    expect(result.ok && [result.detail.anchorStart, result.detail.anchorEnd]).toEqual([3, 6])
  })

  it('switches the right panel to the timeline for timeline bindings, else to the storyline', () => {
    expect(plotSelectionTool('bind-timeline')).toBe('timeline')
    expect(plotSelectionTool('bind-storyline')).toBe('storyline')
    expect(plotSelectionTool('create-plot-node')).toBe('storyline')
  })

  it.each([
    [1, 5, 20, true],
    [5, 5, 20, true],
    [1, 20, 20, true],
    [0, 5, 20, false],
    [6, 5, 20, false],
    [1, 21, 20, false],
    [1.5, 5, 20, false],
    [Number.NaN, 5, 20, false],
  ])('an anchor %s..%s in a document of size %s fits: %s', (start, anchorEnd, size, fits) => {
    expect(anchorFits(start, anchorEnd, size)).toBe(fits)
  })
})

describe('anchor jumps', () => {
  function target(active: number | null, ready: number | null, size = 40) {
    const t = {
      active,
      ready,
      size,
      selected: [] as number[][],
      warnings: [] as string[],
      opened: [] as number[],
    }
    const jumps = new AnchorJumps({
      readyChapter: () => t.ready,
      activeChapter: () => t.active,
      docSize: () => t.size,
      select: (from, to) => t.selected.push([from, to]),
      warn: (message) => t.warnings.push(message),
      openChapter: (id) => t.opened.push(id),
    })
    return { t, jumps }
  }

  it('selects an anchor of the open chapter at once, and warns when it no longer fits', () => {
    const { t, jumps } = target(5, 5)
    jumps.request({ chapterId: 5, anchorStart: 3, anchorEnd: 9 })
    jumps.request({ chapterId: '5', anchorStart: 30, anchorEnd: 41 })
    expect(t.selected).toEqual([[3, 9]])
    expect(t.warnings).toEqual([ANCHOR_MOVED_TEXT])
  })

  it('opens another chapter and selects once that chapter has loaded', () => {
    const { t, jumps } = target(5, 5)
    jumps.request({ chapterId: 8, anchorStart: 2, anchorEnd: 4 })
    expect(t.opened).toEqual([8])
    expect(t.selected).toEqual([])
    t.active = 8
    t.ready = null
    jumps.apply()
    expect(t.selected).toEqual([])
    t.ready = 8
    jumps.apply()
    jumps.apply()
    expect(t.selected).toEqual([[2, 4]])
  })

  it('drops the anchor when another chapter loads instead, and refuses one without a chapter', () => {
    const { t, jumps } = target(5, 5)
    jumps.request({ chapterId: 8, anchorStart: 2, anchorEnd: 4 })
    t.active = 6
    t.ready = 6
    jumps.apply()
    t.active = 8
    t.ready = 8
    jumps.apply()
    expect(t.selected).toEqual([])
    jumps.request({ chapterId: '', anchorStart: 1, anchorEnd: 2 })
    jumps.request({ anchorStart: 1, anchorEnd: 2 })
    expect(t.warnings).toEqual([ANCHOR_MOVED_TEXT, ANCHOR_MOVED_TEXT])
  })
})
