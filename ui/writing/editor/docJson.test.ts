import { afterEach, describe, expect, it } from 'vitest'
import { Editor } from '@tiptap/core'
import StarterKit from '@tiptap/starter-kit'
import { IDBFactory } from 'fake-indexeddb'
import { IndexedDbChapterStore, jsonTextOf } from '@/local'
import { DocJson } from './docJson'

let editor: Editor | null = null
afterEach(() => {
  editor?.destroy()
  editor = null
})

function open(paragraphs: string[]): Editor {
  const host = document.createElement('div')
  document.body.appendChild(host)
  editor = new Editor({ element: host, extensions: [StarterKit], content: paragraphs.map((p) => `<p>${p}</p>`).join('') })
  return editor
}

/** The position inside block `index` after `offset` characters. */
function at(e: Editor, index: number, offset = 0): number {
  let pos = 0
  for (let i = 0; i < index; i += 1) pos += e.state.doc.child(i).nodeSize
  return pos + 1 + offset
}

// Each edit runs on the document left by the ones before it, so a block served from the cache
// after any of them would show.
const edits: Array<[string, (e: Editor) => void]> = [
  ['typing in the middle', (e) => e.chain().setTextSelection(at(e, 2, 2)).insertContent('风').run()],
  ['Enter in the middle of a block', (e) => e.chain().setTextSelection(at(e, 3, 1)).splitBlock().run()],
  ['Enter at the end of the last block', (e) => e.chain().setTextSelection(at(e, e.state.doc.childCount - 1, e.state.doc.lastChild!.content.size)).splitBlock().run()],
  ['joining two blocks', (e) => e.chain().setTextSelection(at(e, 4)).joinBackward().run()],
  ['a bold mark', (e) => e.chain().setTextSelection({ from: at(e, 1, 0), to: at(e, 1, 2) }).toggleBold().run()],
  ['paste over three blocks', (e) => e.chain().insertContentAt({ from: at(e, 1, 1), to: at(e, 3, 1) }, '<p>贴入一</p><p>贴入二</p>').run()],
  ['undo of the paste', (e) => e.commands.undo()],
  ['undo of the mark', (e) => e.commands.undo()],
  ['a heading', (e) => e.chain().setTextSelection(at(e, 0, 1)).setNode('heading', { level: 2 }).run()],
  ['deleting everything', (e) => e.chain().selectAll().deleteSelection().run()],
]

describe('the document JSON of a save', () => {
  it('equals a fresh full serialisation after every kind of edit, in the editor and in the stored record', async () => {
    const e = open(['第一段：夜色如墨。', '第二段：长街灯火。', '第三段：旧信一封。', '第四段：风起。', '第五段：天明。'])
    const cache = new DocJson()
    // (the database store's text of a remembered document is checked with the store's own tests)
    const store = new IndexedDbChapterStore(() => new IDBFactory())
    // the first save fills the cache; every later one reuses the blocks that did not change
    expect(jsonTextOf(cache.of(e.state.doc))).toBe(JSON.stringify(e.getJSON()))
    for (const [name, edit] of edits) {
      const before = e.state.doc
      edit(e)
      expect(e.state.doc, name).not.toBe(before)
      const value = cache.of(e.state.doc)
      const fresh = e.getJSON()
      expect(value, name).toEqual(fresh)
      expect(jsonTextOf(value), name).toBe(JSON.stringify(fresh))
      const saved = await store.saveChapterLocal({ userId: 1, bookId: 2, chapterId: 3, title: name, textContent: e.getText(), contentJson: value, baseContentJson: value })
      expect(saved.contentJson, name).toEqual(fresh)
      const stored = await store.getChapterByIdentity(1, 2, 3)
      expect(stored?.contentJson, name).toEqual(fresh)
      expect(stored?.baseContentJson, name).toEqual(fresh)
    }
  })

  it('keeps unchanged blocks as the same frozen objects', () => {
    const e = open(['甲', '乙', '丙'])
    const cache = new DocJson()
    const first = cache.of(e.state.doc)!
    e.chain().setTextSelection(at(e, 1, 1)).insertContent('丁').run()
    const second = cache.of(e.state.doc)!
    expect(second.content![0]).toBe(first.content![0])
    expect(second.content![2]).toBe(first.content![2])
    expect(second.content![1]).not.toBe(first.content![1])
    expect(Object.isFrozen(second.content![1])).toBe(true)
    expect(() => {
      ;(second.content as unknown[]).push({})
    }).toThrow()
    // the same document answers the same value
    expect(cache.of(e.state.doc)).toBe(second)
  })
})
