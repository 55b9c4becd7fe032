import { afterEach, describe, expect, it, vi } from 'vitest'
import type { BibleCharacter, OutlineNode } from '@/core/api/types'
import { characterFolders, moveFolder, moveItem, outlineFolders, restoreSelection, settingFolders, UNGROUPED_KEY } from './lists'
import { answerToHtml, htmlToText, isEmptyHtml, normalizeHtml } from './html'
import { ItemSaver } from './saver'

const ch = (id: number, groupId: number | null, name = `角色${id}`): BibleCharacter => ({
  id, bookId: 1, groupId, name, role: 0, gender: 0, age: '', appearance: '', personality: '', background: '', ability: '', tags: [], sortNo: id,
})
const node = (id: number, nodeType: number, children: OutlineNode[] = [], parentId = '0'): OutlineNode => ({
  id, title: `n${id}`, content: '', nodeType, parentId, sortNo: id, children,
})

describe('list models', () => {
  it('characters: groups in order, then 未分组 for missing, null and unknown groups', () => {
    const folders = characterFolders(
      [{ id: 7, bookId: 1, title: 'B', sortNo: 1 }, { id: 3, bookId: 1, title: 'A', sortNo: 2 }],
      [ch(1, 3), ch(2, null), ch(4, 99), ch(5, 7)],
    )
    expect(folders.map((f) => [f.key, f.items.map((i) => i.id)])).toEqual([
      ['folder-7', [5]],
      ['folder-3', [1]],
      [UNGROUPED_KEY, [2, 4]],
    ])
  })

  it.each([
    ['no groups, no characters: only 未分组', [], [], [UNGROUPED_KEY]],
    ['groups and nobody ungrouped: no 未分组', [{ id: 1, bookId: 1, title: 'g', sortNo: 1 }], [ch(1, 1)], ['folder-1']],
  ])('%s', (_n, groups, chars, keys) => {
    expect(characterFolders(groups, chars).map((f) => f.key)).toEqual(keys)
  })

  it('settings: the service built-in group is the virtual folder', () => {
    const folders = settingFolders([
      { id: 2, bookId: 1, title: 'g', sortNo: 1, children: [{ id: 9, bookId: 1, groupId: 2, name: '', type: 5, detail: '', sortNo: 1 }] },
      { id: null, bookId: 1, title: '未分组', sortNo: 2, isVirtual: true, children: [] },
    ])
    expect(folders.map((f) => [f.key, f.virtual, f.items.map((i) => i.name)])).toEqual([
      ['folder-2', false, ['未命名设定']],
      [UNGROUPED_KEY, true, []],
    ])
  })

  it('outlines: nested folders come to the top breadth first, top-level outlines go to 默认分类 first, outlines under outlines are hidden', () => {
    const tree = [
      node(1, 0, [node(2, 0, [node(5, 1)]), node(3, 1, [node(6, 1)])]),
      node(4, 1),
      node(8, 0),
    ]
    expect(outlineFolders(tree).map((f) => [f.title, f.items.map((i) => i.id)])).toEqual([
      ['默认分类', [4]],
      ['n1', [3]],
      ['n8', []],
      ['n2', [5]],
    ])
    expect(outlineFolders([]).map((f) => f.key)).toEqual(['virtual-default'])
  })

  it('selection is restored, else the first item of the first non-empty folder, else none', () => {
    const folders = characterFolders([{ id: 1, bookId: 1, title: 'g', sortNo: 1 }], [ch(5, null), ch(6, null)])
    expect(restoreSelection(folders, 6)).toBe(6)
    expect(restoreSelection(folders, 42)).toBe(5)
    expect(restoreSelection(characterFolders([], []), 1)).toBeNull()
  })

  it('dragging a folder renumbers every real folder by its new position', () => {
    const folders = characterFolders([1, 2, 3].map((id) => ({ id, bookId: 1, title: `g${id}`, sortNo: id })), [ch(9, null)])
    const moved = moveFolder(folders, 'folder-3', 'folder-1')!
    expect(moved.folders.map((f) => f.key)).toEqual(['folder-3', 'folder-1', 'folder-2', UNGROUPED_KEY])
    expect(moved.updates).toEqual([{ id: 3, sortNo: 1 }, { id: 1, sortNo: 2 }, { id: 2, sortNo: 3 }])
    expect(moveFolder(folders, 'folder-1', 'folder-1')).toBeNull()
  })

  it('dragging an item renumbers the target folder only; onto a folder it goes to the end', () => {
    const folders = characterFolders(
      [{ id: 1, bookId: 1, title: 'a', sortNo: 1 }, { id: 2, bookId: 1, title: 'b', sortNo: 2 }],
      [ch(10, 1), ch(11, 1), ch(12, 1), ch(20, 2), ch(21, 2)],
    )
    const onItem = moveItem(folders, 11, { folderKey: 'folder-2', beforeItemId: 21 })!
    expect(onItem.targetId).toBe(2)
    expect(onItem.renumber).toEqual([{ id: 20, sortNo: 1 }, { id: 11, sortNo: 2 }, { id: 21, sortNo: 3 }])
    expect(onItem.folders[0].items.map((i) => i.id)).toEqual([10, 12])
    const toUngrouped = moveItem(folders, 10, { folderKey: 'folder-2' })!
    expect(toUngrouped.renumber.map((r) => r.id)).toEqual([20, 21, 10])
    const within = moveItem(folders, 12, { folderKey: 'folder-1', beforeItemId: 10 })!
    expect(within.renumber).toEqual([{ id: 12, sortNo: 1 }, { id: 10, sortNo: 2 }, { id: 11, sortNo: 3 }])
  })
})

describe('rich text', () => {
  it.each([
    ['', true], ['  ', true], ['<p></p>', true], ['<P><BR></P>', true], ['<p><br/></p>', true], ['<p> <br /> </p>', true],
    ['<p><br/></p><p><br/></p>', true], ['<p>字</p>', false], ['<p></p><p>x</p>', false],
  ])('%j is empty: %s', (html, empty) => {
    expect(isEmptyHtml(html)).toBe(empty)
  })

  it('normalised texts compare across spacing and case', () => {
    expect(normalizeHtml('<p>A b</p>')).toBe(normalizeHtml('<P>Ab</P>'))
  })

  // Sanitising is checked in a real browser (tests/e2e/browser/bible.test.ts): the test DOM here
  // does not run DOMPurify faithfully.
  it('answers in plain text become escaped paragraphs; HTML reads back as lines', () => {
    expect(answerToHtml('第一行\n\n<第二行>')).toBe('<p>第一行</p><p>&lt;第二行&gt;</p>')
    expect(htmlToText('<p>甲</p><p>乙<br>丙</p>')).toBe('甲\n乙\n丙')
  })
})

describe('item saver', () => {
  afterEach(() => vi.useRealTimers())

  function saver(fail = () => false) {
    const sent: [number, Record<string, unknown>][] = []
    const failures: unknown[] = []
    const s = new ItemSaver<{ name: string; detail: string; groupId: number | null }>({
      delay: 600,
      send: async (id, changes) => {
        if (fail()) throw new Error('offline')
        sent.push([id, changes])
      },
      failed: (e) => failures.push(e),
      same: (field, a, b) => (field === 'detail' ? normalizeHtml(a as string) === normalizeHtml(b as string) : a === b),
    })
    return { s, sent, failures }
  }

  it('sends only the fields that changed since the last load or save', async () => {
    const { s, sent } = saver()
    s.load(1, { name: '甲', detail: '<p>x</p>', groupId: 3 })
    s.edit(1, 'name', '甲', false)
    s.edit(1, 'detail', '<p>y</p>', false)
    await s.flush()
    expect(sent).toEqual([[1, { detail: '<p>y</p>' }]])
    await s.flush()
    expect(sent).toHaveLength(1)
    s.edit(1, 'groupId', null, false)
    await s.flush()
    expect(sent[1]).toEqual([1, { groupId: null }])
  })

  it('clearing a description saves it once; more empty spellings save nothing', async () => {
    const { s, sent } = saver()
    s.load(1, { detail: '<p>x</p>' })
    s.edit(1, 'detail', '<p></p>', false)
    await s.flush()
    s.edit(1, 'detail', '<p><br></p>', false)
    await s.flush()
    expect(sent).toEqual([[1, { detail: '<p></p>' }]])
  })

  it('a failed save stays pending, says so once, and goes out at the next flush', async () => {
    let down = true
    const { s, sent, failures } = saver(() => down)
    s.load(1, { name: 'a' })
    s.edit(1, 'name', 'b', false)
    expect(await s.flush()).toBe(false)
    s.edit(1, 'name', 'c', false)
    expect(await s.flush()).toBe(false)
    expect(failures).toHaveLength(1)
    expect(s.isDirty(1)).toBe(true)
    down = false
    expect(await s.flush()).toBe(true)
    expect(sent).toEqual([[1, { name: 'c' }]])
    expect(s.isDirty()).toBe(false)
  })

  it('waits for the delay, and a newer edit restarts it; a flush sends at once', async () => {
    vi.useFakeTimers()
    const { s, sent } = saver()
    s.load(1, { detail: '' })
    s.edit(1, 'detail', '<p>a</p>')
    await vi.advanceTimersByTimeAsync(500)
    s.edit(1, 'detail', '<p>ab</p>')
    await vi.advanceTimersByTimeAsync(500)
    expect(sent).toEqual([])
    await vi.advanceTimersByTimeAsync(100)
    expect(sent).toEqual([[1, { detail: '<p>ab</p>' }]])
    s.edit(1, 'detail', '<p>abc</p>')
    await s.flush()
    expect(sent).toHaveLength(2)
    await vi.advanceTimersByTimeAsync(1000)
    expect(sent).toHaveLength(2)
  })

  it('an edit made while a save is on its way stays pending and follows it', async () => {
    let release!: () => void
    const sent: Record<string, unknown>[] = []
    const s = new ItemSaver<{ name: string }>({
      delay: 10,
      send: (_id, c) => {
        sent.push(c)
        return sent.length === 1 ? new Promise<void>((r) => (release = r)) : Promise.resolve()
      },
    })
    s.load(1, { name: 'a' })
    s.edit(1, 'name', 'b', false)
    const first = s.flush()
    await Promise.resolve()
    s.edit(1, 'name', 'c', false)
    const second = s.flush()
    release()
    await first
    await second
    expect(sent).toEqual([{ name: 'b' }, { name: 'c' }])
    expect(s.isDirty()).toBe(false)
  })
})
