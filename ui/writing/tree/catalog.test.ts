import { describe, expect, it } from 'vitest'
import {
  bookWordTotal,
  chineseToNumber,
  clampSidebarWidth,
  filterTree,
  highlightTitle,
  moveChapter,
  moveVolume,
  nextChapterName,
  nextVolumeName,
  normalizeTree,
  numberToChinese,
  sortChaptersByNumber,
  sortVolumesByNumber,
  type VolumeNode,
} from './catalog'

const ch = (id: number, title: string, volumeId = 1, sortNo = id) => ({ id, title, volumeId, summary: '', wordCount: 0, createTime: '', sortNo })
function sample(): VolumeNode[] {
  return normalizeTree([
    { id: 1, title: '第一卷 起', children: [ch(11, '第1章 风'), ch(12, '第2章 雨'), ch(13, '第3章 雷')] },
    { id: 2, title: '第二卷 承', children: [ch(21, '第4章 电', 2)] },
    { id: 3, title: '番外', children: null, open: false },
  ])
}

describe('numerals', () => {
  it.each([
    ['十二', 12],
    ['二十', 20],
    ['一百零一', 101],
    ['九千九百九十九', 9999],
    ['三万二千', 32000],
    ['零', 0],
  ])('%s reads as %i', (text, n) => expect(chineseToNumber(text)).toBe(n))

  it.each([
    [10, '十'],
    [15, '十五'],
    [101, '一百零一'],
    [1001, '一千零一'],
    [1010, '一千零一十'],
    [110, '一百一十'],
    [0, '零'],
  ])('%i writes as %s', (n, text) => expect(numberToChinese(n)).toBe(text))

  it('round-trips every number from 1 to 9999', () => {
    const wrong: number[] = []
    for (let n = 1; n <= 9999; n += 1) if (chineseToNumber(numberToChinese(n)) !== n) wrong.push(n)
    expect(wrong).toEqual([])
  })
})

describe('default names', () => {
  it.each<[string[], string]>([
    [[], '第1章'],
    [['第1章', '第3章'], '第4章'],
    [['第九章', '第十章'], '第十一章'],
    [['楔子', '开端'], '第3章'],
    [['第2章 起', '第十章 终'], '第十一章'],
  ])('chapters %j give %s', (titles, name) => expect(nextChapterName(titles)).toBe(name))

  it.each<[string[], string]>([
    [[], '第一卷'],
    [['序', '终'], '第三卷'],
    [['第一卷 风', '第2卷'], '第3卷'],
  ])('volumes %j give %s', (titles, name) => expect(nextVolumeName(titles)).toBe(name))
})

describe('numbering sorts', () => {
  it('puts numbered chapters in number order and the rest last', () => {
    const sorted = sortChaptersByNumber([ch(1, '第10章'), ch(2, '番外'), ch(3, '第2章'), ch(4, '第 三 章')])
    expect(sorted.map((c) => c.title)).toEqual(['第2章', '第 三 章', '第10章', '番外'])
  })
  it('sorts volumes by their 卷 number', () => {
    const vols = normalizeTree([{ id: 1, title: '第三卷' }, { id: 2, title: '第一卷' }, { id: 3, title: '外传' }])
    expect(sortVolumesByNumber(vols).map((v) => v.id)).toEqual([2, 1, 3])
  })
})

describe('drag and drop', () => {
  it('moves a volume to the position of the target', () => {
    expect(moveVolume(sample(), 3, 1)!.map((v) => v.id)).toEqual([3, 1, 2])
    expect(moveVolume(sample(), 1, 3)!.map((v) => v.id)).toEqual([2, 1, 3])
    expect(moveVolume(sample(), 1, 99)).toBeNull()
  })
  it('moves a chapter onto another chapter, within and across volumes', () => {
    const t = sample()
    const v = moveChapter(t, 13, { kind: 'chapter', id: 11 })!
    expect(v.children.map((c) => c.id)).toEqual([13, 11, 12])
    const across = moveChapter(t, 12, { kind: 'chapter', id: 21 })!
    expect(across.id).toBe(2)
    expect(across.children.map((c) => c.id)).toEqual([12, 21])
    expect(across.children[0].volumeId).toBe('2')
    expect(t[0].children.map((c) => c.id)).toEqual([13, 11])
  })
  it('puts a chapter dropped on a volume row first in that volume and opens it', () => {
    const t = sample()
    const v = moveChapter(t, 12, { kind: 'volume', id: 3 })!
    expect(v.children.map((c) => c.id)).toEqual([12])
    expect(v.open).toBe(true)
    expect(moveChapter(t, 999, { kind: 'volume', id: 3 })).toBeNull()
  })
})

describe('title filter', () => {
  it('shows a matching volume whole and otherwise only matching chapters', () => {
    expect(filterTree(sample(), '承').map((v) => [v.id, v.children.length])).toEqual([[2, 1]])
    const byChapter = filterTree(sample(), '雨')
    expect(byChapter.map((v) => [v.id, v.children.map((c) => c.id)])).toEqual([[1, [12]]])
    expect(filterTree(sample(), '没有')).toEqual([])
  })
  it('escapes titles and marks matches literally', () => {
    expect(highlightTitle('<b>A.b a.B</b>', 'a.b')).toBe('&lt;b&gt;<mark>A.b</mark> <mark>a.B</mark>&lt;/b&gt;')
  })
})

describe('tree replies and widths', () => {
  it('keeps well-formed nodes only and fills in defaults', () => {
    const t = normalizeTree([{ id: 5, title: '卷', children: [{ id: 'x' }, { id: 6, title: 7 }] }, null, { title: 'no id' }])
    expect(t).toHaveLength(1)
    expect(t[0].open).toBe(true)
    expect(t[0].children.map((c) => [c.id, c.title, c.volumeId])).toEqual([[6, '7', 5]])
    expect(normalizeTree({ not: 'a list' })).toEqual([])
  })
  it.each([
    [100, 280],
    [450, 450],
    [900, 600],
    ['wide', 280],
    [Number.NaN, 280],
  ])('sidebar width %s is stored as %i', (input, expected) => expect(clampSidebarWidth(input)).toBe(expected))
})

describe('book total in the header', () => {
  it('follows the tree: the open chapter\'s new count, added and removed chapters', () => {
    const tree = sample()
    tree[0].children[0].wordCount = 1200
    tree[1].children[0].wordCount = 300
    expect(bookWordTotal(tree, 999)).toBe(1500)
    // The editor's count reaches the open chapter's row once typing pauses.
    tree[0].children[0].wordCount = 1250
    expect(bookWordTotal(tree, 999)).toBe(1550)
    tree[1].children = []
    tree[2].children.push({ ...ch(31, '番外一', 3), wordCount: 40 })
    expect(bookWordTotal(tree, 999)).toBe(1290)
    expect(bookWordTotal([], 999)).toBe(0)
  })
  it.each([
    [5000, 5000],
    ['5000', 5000],
    [undefined, 0],
    ['many', 0],
    [-3, 0],
  ])('before the tree loads it shows the service figure %j as %i', (service, shown) => expect(bookWordTotal(null, service)).toBe(shown))
})
