import { afterEach, describe, expect, it } from 'vitest'
import { Editor } from '@tiptap/core'
import StarterKit from '@tiptap/starter-kit'
import { FindReplace, findState, isFindSelection, matchList } from './findReplace'

let editor: Editor | null = null
afterEach(() => {
  editor?.destroy()
  editor = null
})

function make(content: string | object) {
  editor = new Editor({ extensions: [StarterKit, FindReplace], content: content as any })
  return editor
}

const paragraphs = (...lines: string[]) => ({
  type: 'doc',
  content: lines.map((l) => ({ type: 'paragraph', content: l ? [{ type: 'text', text: l }] : [] })),
})

const texts = (ed: Editor) => ed.getText({ blockSeparator: '\n' })
const matchTexts = (ed: Editor) => matchList(ed.state).map((m) => ed.state.doc.textBetween(m.from, m.to))
const marked = (ed: Editor, cls: string) => Array.from(ed.view.dom.querySelectorAll(`.${cls}`)).map((e) => e.textContent)

describe('find matches', () => {
  it.each([
    ['one letter in a run of three', ['aaa'], 'a', 3],
    ['no overlaps: a two-letter run in three letters', ['aaa'], 'aa', 1],
    ['case-sensitive', ['Abc abc ABC'], 'abc', 1],
    ['across paragraphs', ['林风来了', '林风走了'], '林风', 2],
    ['never across paragraphs', ['末尾林', '风起'], '林风', 0],
    ['empty search', ['abc'], '', 0],
  ])('%s', (_name, lines, search, count) => {
    const ed = make(paragraphs(...lines))
    ed.commands.setSearchTerm(search)
    expect(findState(ed.state).count).toBe(count)
    expect(matchList(ed.state)).toHaveLength(count)
    expect(matchTexts(ed).every((t) => t === search)).toBe(true)
  })

  it('never joins two text nodes of different marks', () => {
    const ed = make({
      type: 'doc',
      content: [{ type: 'paragraph', content: [{ type: 'text', text: 'ab' }, { type: 'text', text: 'cd', marks: [{ type: 'bold' }] }] }],
    })
    ed.commands.setSearchTerm('bc')
    expect(matchList(ed.state)).toEqual([])
    ed.commands.setSearchTerm('cd')
    expect(matchTexts(ed)).toEqual(['cd'])
  })

  it('marks every match and the current one differently, and clears them with the search', () => {
    const ed = make(paragraphs('剑光一闪，剑气纵横', '剑'))
    ed.commands.setSearchTerm('剑')
    expect(marked(ed, 'mz-find-match')).toHaveLength(3)
    expect(marked(ed, 'mz-find-match-current')).toEqual(['剑'])
    ed.commands.findNext()
    const s = findState(ed.state)
    expect(s.index).toBe(1)
    // The current mark sits on the second match.
    const current = ed.view.dom.querySelector('.mz-find-match-current')!
    expect(ed.view.posAtDOM(current, 0)).toBe(matchList(ed.state)[1].from)
    expect(s.current).toEqual(matchList(ed.state)[1])
    ed.commands.clearSearch()
    expect(marked(ed, 'mz-find-match')).toEqual([])
    expect(matchList(ed.state)).toEqual([])
  })
})

describe('navigation', () => {
  it('wraps both ways and selects the match as a find selection', () => {
    const ed = make(paragraphs('x1 x2', 'x3'))
    ed.commands.setSearchTerm('x')
    const order: number[] = []
    for (let i = 0; i < 4; i += 1) {
      ed.commands.findNext()
      order.push(findState(ed.state).index)
    }
    expect(order).toEqual([1, 2, 0, 1])
    ed.commands.findPrevious()
    ed.commands.findPrevious()
    expect(findState(ed.state).index).toBe(2)
    const m = matchList(ed.state)[2]
    expect([ed.state.selection.from, ed.state.selection.to]).toEqual([m.from, m.to])
    expect(isFindSelection(ed.state)).toBe(true)
    // A selection the author makes is not one of find's.
    ed.commands.setTextSelection({ from: 1, to: 3 })
    expect(isFindSelection(ed.state)).toBe(false)
  })

  it('does nothing without matches', () => {
    const ed = make(paragraphs('abc'))
    ed.commands.setSearchTerm('zz')
    expect(ed.commands.findNext()).toBe(false)
    expect(ed.commands.findPrevious()).toBe(false)
    expect(isFindSelection(ed.state)).toBe(false)
  })

  it('keeps the index when the search changes, clamped to the last match', () => {
    const ed = make(paragraphs('ab ab ab ac'))
    ed.commands.setSearchTerm('a')
    ed.commands.findNext()
    ed.commands.findNext()
    ed.commands.findNext()
    expect(findState(ed.state).index).toBe(3)
    ed.commands.setSearchTerm('ab')
    expect(findState(ed.state).index).toBe(2)
    ed.commands.setSearchTerm('ac')
    expect(findState(ed.state).index).toBe(0)
    ed.commands.setSearchTerm('zz')
    expect(findState(ed.state)).toMatchObject({ index: 0, count: 0, current: null })
  })
})

describe('replace', () => {
  it('an empty replacement does nothing', () => {
    const ed = make(paragraphs('aaa'))
    ed.commands.setSearchTerm('a')
    expect(ed.commands.replaceCurrent('')).toBe(false)
    expect(ed.commands.replaceAll('')).toBe(false)
    expect(texts(ed)).toBe('aaa')
    expect(findState(ed.state).count).toBe(3)
  })

  it('replaces the current match and keeps the index on the next one', () => {
    const ed = make(paragraphs('猫和猫和猫'))
    ed.commands.setSearchTerm('猫')
    ed.commands.findNext()
    ed.commands.replaceCurrent('狗')
    expect(texts(ed)).toBe('猫和狗和猫')
    const s = findState(ed.state)
    expect(s.count).toBe(2)
    expect(s.index).toBe(1)
    ed.commands.replaceCurrent('狗')
    expect(texts(ed)).toBe('猫和狗和狗')
    // The index is clamped to the one match left.
    expect(findState(ed.state).index).toBe(0)
  })

  it('replaces all matches last to first, including longer and shorter replacements, then makes the first current', () => {
    const ed = make(paragraphs('李四见李四', '无关', '李四'))
    ed.commands.setSearchTerm('李四')
    ed.commands.findNext()
    expect(ed.commands.replaceAll('诸葛孔明')).toBe(true)
    expect(texts(ed)).toBe('诸葛孔明见诸葛孔明\n无关\n诸葛孔明')
    expect(findState(ed.state)).toMatchObject({ index: 0, count: 0, current: null })
    // A replacement that contains the search text: all three new occurrences are found, the first current.
    ed.commands.setSearchTerm('诸葛')
    ed.commands.replaceAll('诸葛诸葛')
    expect(texts(ed)).toBe('诸葛诸葛孔明见诸葛诸葛孔明\n无关\n诸葛诸葛孔明')
    expect(findState(ed.state).count).toBe(6)
    expect(findState(ed.state).index).toBe(0)
    // One undo step takes back the whole replacement.
    ed.commands.undo()
    expect(texts(ed)).toBe('诸葛孔明见诸葛孔明\n无关\n诸葛孔明')
  })
})

// An independent scan of a fresh document (no remembered blocks): the matches every change must give.
function scanned(json: any, search: string) {
  const fresh = new Editor({ extensions: [StarterKit], content: json })
  const out: { from: number; to: number }[] = []
  fresh.state.doc.descendants((node, pos) => {
    if (!node.isText) return true
    let at = node.text!.indexOf(search)
    while (at >= 0) {
      out.push({ from: pos + at, to: pos + at + search.length })
      at = node.text!.indexOf(search, at + search.length)
    }
    return false
  })
  fresh.destroy()
  return out
}

describe('after document changes', () => {
  // Each edit is checked against a full rescan of the resulting document.
  const cases: [string, (ed: Editor) => void][] = [
    ['typing a new match', (ed) => ed.chain().setTextSelection(3).insertContent('ab').run()],
    ['completing a match across the cursor', (ed) => ed.chain().setTextSelection(2).insertContent('b').run()],
    ['breaking a match', (ed) => ed.chain().setTextSelection({ from: 1, to: 2 }).deleteSelection().run()],
    ['splitting a paragraph inside a match', (ed) => ed.chain().setTextSelection(2).splitBlock().run()],
    ['joining two paragraphs into a match', (ed) => ed.chain().setTextSelection({ from: 10, to: 13 }).deleteSelection().run()],
    ['deleting a whole paragraph', (ed) => ed.chain().setTextSelection({ from: 7, to: 15 }).deleteSelection().run()],
    ['typing far from every match', (ed) => ed.chain().setTextSelection(ed.state.doc.content.size - 1).insertContent('zzz').run()],
    ['typing a new match before all others', (ed) => ed.chain().setTextSelection(1).insertContent('ab').run()],
    ['one transaction of several steps', (ed) => {
      const tr = ed.state.tr.insertText('ab', ed.state.doc.content.size - 1).delete(1, 3).insertText('zab', 8)
      ed.view.dispatch(tr)
    }],
    ['replacing the whole document', (ed) => ed.commands.setContent(paragraphs('ab', 'xab'))],
  ]
  const withStart = [0, 1, 2].flatMap((start) => cases.map(([name, edit]) => [name, start, edit] as const))
  it.each(withStart)('%s, current match %i', (_name, start, edit) => {
    const ed = make(paragraphs('axab', 'ab ya', 'bab', 'tail'))
    ed.commands.setSearchTerm('ab')
    for (let i = 0; i < start; i += 1) ed.commands.findNext()
    expect(findState(ed.state).index).toBe(start)
    edit(ed)
    const s = findState(ed.state)
    const all = scanned(ed.state.doc.toJSON(), 'ab')
    expect(matchList(ed.state)).toEqual(all)
    expect(s.count).toBe(all.length)
    expect(marked(ed, 'mz-find-match').filter((t) => t !== 'ab')).toEqual([])
    expect(ed.view.dom.querySelectorAll('.mz-find-match')).toHaveLength(all.length)
    // Each mark sits exactly on a match.
    const markStarts = Array.from(ed.view.dom.querySelectorAll('.mz-find-match')).map((el) => ed.view.posAtDOM(el, 0))
    expect(markStarts).toEqual(all.map((m) => m.from))
    // The index is kept unless it is beyond the last match.
    expect(s.index).toBe(Math.min(start, Math.max(0, all.length - 1)))
    expect(s.current).toEqual(all[s.index] ?? null)
  })

  it('clamps the current index when the last matches disappear', () => {
    const ed = make(paragraphs('ab ab', 'ab'))
    ed.commands.setSearchTerm('ab')
    ed.commands.findPrevious()
    expect(findState(ed.state).index).toBe(2)
    ed.chain().setTextSelection({ from: 7, to: 11 }).deleteSelection().run()
    expect(findState(ed.state)).toMatchObject({ index: 1, count: 2 })
  })

  it('does no work at all per change without a search', () => {
    const ed = make(paragraphs('abc'))
    const before = findState(ed.state)
    ed.commands.insertContent('ab')
    expect(findState(ed.state)).toBe(before)
  })
})
