import { describe, expect, it } from 'vitest'
import type { RankFilter, RankSource, RankedBook } from '@/core/api/novelRank'
import {
  addToComparison,
  bookIdOf,
  cutKeyword,
  exportFileName,
  formatRankNumber,
  isCodeMode,
  metricChangeText,
  metricNameOf,
  rankTypeTabs,
  sameFilter,
  type CompareBook,
} from './logic'

const src = (id: number, rankType: string, scope: string, extra: Partial<RankSource> = {}): RankSource => ({
  id,
  rankType,
  scope,
  title: `${rankType}榜`,
  ...extra,
})
const book = (over: Partial<RankedBook>): RankedBook => ({ rankNo: 1, bookTitle: '书', ...over })

describe('rank number formats', () => {
  it.each([
    [123456789, '1.2亿'],
    [100000000, '1.0亿'],
    [56789, '5.7万'],
    [10000, '1.0万'],
    [9999, '9999'],
    [0, '0'],
    ['56789', '5.7万'],
    [null, '-'],
    ['abc', '-'],
  ])('%s reads %s', (value, text) => {
    expect(formatRankNumber(value)).toBe(text)
  })

  it('metric changes: — for 0 or none, arrows with the number format', () => {
    expect(metricChangeText(0)).toBe('—')
    expect(metricChangeText(null)).toBe('—')
    expect(metricChangeText(25000)).toBe('↑2.5万')
    expect(metricChangeText(-12)).toBe('↓12')
  })
})

describe('code mode and tabs', () => {
  it.each([
    ['qidian', [src(1, 'monthTicket', 'all')], 'monthTicket', true],
    ['qimao', [src(1, 'hot', 'all')], 'hot', true],
    ['qidian', [src(1, 'monthTicket', 'all'), src(2, 'monthTicket', 'category')], 'monthTicket', false],
    ['qidian', [src(2, 'monthTicket', 'category')], 'monthTicket', false],
    ['zongheng', [src(1, 'monthTicket', 'all')], 'monthTicket', false],
    // category lists of another rank type do not count
    ['qidian', [src(1, 'monthTicket', 'all'), src(2, 'recommend', 'category')], 'monthTicket', true],
  ])('%s with %j of %s: %s', (site, sources, rankType, expected) => {
    expect(isCodeMode(site, sources, rankType)).toBe(expected)
  })

  it('one tab per rank type in order of first appearance, "榜单" when there are none', () => {
    expect(rankTypeTabs([src(1, 'a', 'x', { title: '甲' }), src(2, 'b', 'all', { title: '' }), src(3, 'a', 'all')])).toEqual([
      { value: 'a', label: '甲' },
      { value: 'b', label: 'b' },
    ])
    expect(rankTypeTabs([])).toEqual([{ value: 'default', label: '榜单' }])
  })

  it('metric name: snapshot, source, then the defaults of two platforms', () => {
    expect(metricNameOf('票', src(1, 'x', 'all', { metricName: '在读' }), 'fanqie', 'reading')).toBe('票')
    expect(metricNameOf('', src(1, 'x', 'all', { metricName: '积分' }), 'jjwxc', 'score')).toBe('积分')
    expect(metricNameOf(undefined, undefined, 'fanqie', 'reading')).toBe('在读')
    expect(metricNameOf(undefined, undefined, 'qidian', 'monthTicket')).toBe('月票')
    expect(metricNameOf(undefined, undefined, 'qimao', 'hot')).toBe('指标')
  })
})

describe('the comparison', () => {
  it('takes at most five books, each once, and needs an id', () => {
    const list: CompareBook[] = []
    for (let i = 1; i <= 5; i++) expect(addToComparison(list, book({ bookId: String(i), bookTitle: `书${i}` }))).toBeNull()
    expect(addToComparison(list, book({ bookId: '3' }))).toBe('已在对比列表')
    expect(addToComparison(list, book({ bookId: '6' }))).toBe('最多选择5本作品')
    expect(list.map((b) => b.id)).toEqual(['1', '2', '3', '4', '5'])
    expect(addToComparison([], book({ bookId: null, bookUrl: '' }))).toBe('该作品缺少ID，无法加入对比')
  })

  it.each([
    ['https://example.test/page/7123', '7123'],
    ['https://example.test/book/42?x=1', '42'],
    ['https://example.test/shuku/9-1.html', '9'],
    ['https://example.test/info/42', null],
  ])('the id in %s is %s', (url, id) => {
    expect(bookIdOf(book({ bookId: undefined, bookUrl: url }))).toBe(id)
  })
})

describe('home trend filters', () => {
  const base: RankFilter = { siteCode: 'qidian', rankType: 'monthTicket', gender: 'male', sourceId: 9, categoryCode: 'c1', categoryName: '都市' }
  it.each<[string, Partial<RankFilter>, boolean]>([
    ['the same', {}, true],
    ['another name only', { categoryName: '别名' }, true],
    ['a source id as text', { sourceId: '9' as unknown as number }, true],
    ['another platform', { siteCode: 'qimao' }, false],
    ['another gender', { gender: 'female' }, false],
    ['another source', { sourceId: 10 }, false],
    ['another code', { categoryCode: 'c2' }, false],
  ])('%s: %s', (_name, change, equal) => {
    expect(sameFilter(base, { ...base, ...change })).toBe(equal)
  })
  it('null source and 0 are the same; nothing pinned is never equal', () => {
    expect(sameFilter({ ...base, sourceId: null }, { ...base, sourceId: 0 })).toBe(true)
    expect(sameFilter(base, null)).toBe(false)
  })
})

describe('keyword and export name', () => {
  it('a keyword of 60 characters is applied as its first 50', () => {
    const text = '榜'.repeat(60)
    expect(cutKeyword(`  ${text}  `)).toBe('榜'.repeat(50))
  })
  it('the export name has no characters a file system refuses', () => {
    expect(exportFileName([' 番茄小说', '阅读榜', '男频', '在读', '排行榜_', 'a/b:c*?"<>|\\', '_', '2026-01-02', '.xlsx '])).toBe(
      '番茄小说阅读榜男频在读排行榜_a_b_c________2026-01-02.xlsx',
    )
  })
})
