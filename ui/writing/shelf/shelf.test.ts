import { describe, expect, it } from 'vitest'
import { groupCounts, placeholderTitleClass, shelfSections, wordCountText } from './shelf'
import { bookExportName, bookTags, chapterExportName, sanitizeFileName } from './bookText'

const groups = [
  { id: 1, title: '连载' },
  { id: 2, title: '完本' },
]
const books = [
  { id: 10, title: 'A', groupId: 1 },
  { id: 11, title: 'B', groupId: '2' },
  { id: 12, title: 'C', groupId: null },
  { id: 13, title: 'D', groupId: 99 },
]

describe('shelf groups', () => {
  it('counts a book in a deleted group as ungrouped', () => {
    expect(groupCounts(books, groups)).toEqual({ all: 4, ungrouped: 2, byGroup: { '1': 1, '2': 1 } })
  })
  it('shows ungrouped books first, then each group with books, in the "all" view', () => {
    const s = shelfSections(books, groups, 'all')
    expect(s.map((x) => [x.title, x.books.map((b) => b.id)])).toEqual([
      ['未分组', [12, 13]],
      ['连载', [10]],
      ['完本', [11]],
    ])
    expect(shelfSections([], groups, '1')).toEqual([])
  })
  it('styles long placeholder titles by code points and shows bad counts as 0', () => {
    expect(placeholderTitleClass('😀'.repeat(12))).toBe('long')
    expect(placeholderTitleClass('字'.repeat(18))).toBe('compact')
    expect(placeholderTitleClass('短')).toBe('')
    expect([wordCountText(-5), wordCountText('x'), wordCountText(1234)]).toEqual(['0字', '0字', '1234字'])
  })
})

describe('export file names', () => {
  const day = new Date(2026, 0, 5)
  it('replaces the nine refused characters', () => {
    expect(sanitizeFileName('a\\b/c:d*e?f"g<h>i|j')).toBe('a_b_c_d_e_f_g_h_i_j')
    expect(bookExportName('书:名', 'word', day)).toBe('书_名-20260105.doc')
    expect(bookExportName('', 'txt', day)).toBe('book-20260105.txt')
  })
  it.each([
    [{ merged: true, count: 3, contentType: 'text/plain' }, '书-20260105-合并章节.txt'],
    [{ merged: false, count: 2, contentType: 'text/plain' }, '书-20260105-章节导出.zip'],
    [{ merged: false, count: 1, contentType: 'application/zip' }, '书-20260105-章节导出.zip'],
    [{ merged: false, count: 1, contentType: 'text/plain' }, '第1章_开端-20260105.txt'],
  ])('chapter export %j is named %s', (o, name) => {
    expect(chapterExportName({ bookTitle: '书', bookId: 7, chapterTitle: '第1章/开端', format: 'txt', ...o }, day)).toBe(name)
  })
})

describe('book tags', () => {
  it.each([
    [{ tags: [' 系统 ', ''] }, ['系统']],
    [{ tags: '热血，爽文, 系统' }, ['热血', '爽文', '系统']],
    [{ tags: [], category: '都市高武', perspective: 'first', audience: 'pub', status: 1 }, ['都市高武', '第一人称', '出版/全频', '已完结']],
    [{ status: 0 }, ['连载中']],
    [{}, ['未分类']],
  ])('%j shows %j', (book, tags) => expect(bookTags(book)).toEqual(tags))
})
