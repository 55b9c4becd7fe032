import { describe, expect, it } from 'vitest'
import { formatPoints, greeting, headerTitle, poemLine, POEMS } from './headerText'
import { isNavActive, NAV_INSIGHT, NAV_MAIN } from './navItems'
import { titleBarFeatures } from './titleBar'

describe('header texts', () => {
  it.each([
    [5, '早安'],
    [10, '早安'],
    [11, '中午好'],
    [13, '中午好'],
    [14, '下午好'],
    [17, '下午好'],
    [18, '晚上好'],
    [22, '晚上好'],
    [23, '夜深了'],
    [0, '夜深了'],
    [4, '夜深了'],
  ])('at %i the greeting is %s', (hour, word) => {
    expect(greeting(hour, '青山')).toBe(`${word}，青山。`)
  })

  it('falls back to 创作者 without a nickname', () => {
    expect(greeting(9, '')).toBe('早安，创作者。')
    expect(greeting(9, undefined)).toBe('早安，创作者。')
  })

  it('poetry line is one of the eight, in quotes', () => {
    expect(poemLine(() => 0)).toBe(`“ ${POEMS[0]} ”`)
    expect(poemLine(() => 0.9999)).toBe(`“ ${POEMS[7]} ”`)
  })

  it.each([
    ['/novel', true, null],
    ['/myBooks', true, '我的作品'],
    ['/writeStatistics', true, '码字统计'],
    ['/novelRank', true, '全网风向标'],
    ['/inspiration', true, '墨栈码字'],
    ['/myBooks', false, null],
    ['/novelRank', false, null],
  ])('title at %s (signed in %s) is %j', (path, signedIn, title) => {
    expect(headerTitle(path, signedIn)).toBe(title)
  })

  it('formats points', () => {
    expect(formatPoints(1234567)).toBe('1,234,567')
    expect(formatPoints(undefined)).toBe('0')
  })
})

describe('sidebar highlight', () => {
  const item = (path: string) => [...NAV_MAIN, ...NAV_INSIGHT].find((i) => i.path === path)!
  it.each([
    ['/workflowBook', '/workflowBook/workbench', true],
    ['/bookBreakdown', '/bookBreakdown/workbench', true],
    ['/myBooks', '/myBooks', true],
    ['/myBooks', '/myBooks/other', false],
    ['/novel', '/novelRank', false],
    ['/writeStatistics', '/novel', false],
  ])('%s at %s: %s', (entry, current, active) => {
    expect(isNavActive(item(entry), current)).toBe(active)
  })
})

describe('desktop title bar', () => {
  it.each([
    ['windows', 'main', '/novel', { menu: true, windowButtons: true }],
    ['windows', 'writing-panel-12-outline', '/writing-panel/12/outline', { menu: false, windowButtons: true }],
    ['windows', 'main', '/writing-panel/12/outline', { menu: false, windowButtons: true }],
    ['macos', 'main', '/novel', { menu: false, windowButtons: false }],
    ['other', 'main', '/novel', { menu: false, windowButtons: false }],
  ] as const)('%s, %s at %s', (platform, label, path, expected) => {
    expect(titleBarFeatures(platform, label, path)).toEqual(expected)
  })
})
