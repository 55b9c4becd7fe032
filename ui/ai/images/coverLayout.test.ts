import { describe, expect, it } from 'vitest'
import {
  SnapshotHistory,
  buildCoverPrompt,
  clampBox,
  clampPosition,
  composedSize,
  fileTitle,
  normalizeColor,
  shortTime,
  wrapHorizontal,
  wrapVertical,
} from './coverLayout'

describe('cover prompt', () => {
  it.each([
    ['孤城残雪', '水墨玄幻', '冷色', '孤城残雪，水墨玄幻风格，冷色色调'],
    ['水墨玄幻的孤城', '水墨玄幻', '冷色', '水墨玄幻的孤城，冷色色调'],
    ['  冷色的雪夜 ', '二次元', '冷色', '冷色的雪夜，二次元风格'],
    ['   ', '二次元', '冷色', ''],
  ])('%j with %s and %s', (prompt, style, tone, expected) => {
    expect(buildCoverPrompt(prompt, style, tone)).toBe(expected)
  })
})

describe('typed colours', () => {
  it.each([
    ['#abc', '#aabbcc'],
    ['abc', '#aabbcc'],
    ['#A0B1C2', '#a0b1c2'],
    ['d44d4d', '#d44d4d'],
    ['#abcd', '#ffffff'],
    ['red', '#ffffff'],
    ['', '#ffffff'],
    ['#ggg', '#ffffff'],
  ])('%j → %s', (typed, expected) => {
    expect(normalizeColor(typed)).toBe(expected)
  })
})

describe('composition geometry', () => {
  it('keeps the mock-up proportions and scales the text by the width', () => {
    expect(composedSize(768)).toEqual({ width: 768, height: 1365, scale: 768 / 225 })
    expect(composedSize(0)).toEqual({ width: 225, height: 400, scale: 1 })
  })

  it('keeps layers inside the mock-up and the title box between its least size and the edges', () => {
    expect(clampPosition({ x: -20, y: 500 }, { w: 118, h: 270 })).toEqual({ x: 0, y: 130 })
    expect(clampPosition({ x: 200, y: 10 }, { w: 118, h: 270 })).toEqual({ x: 107, y: 10 })
    expect(clampBox({ w: 10, h: 10 }, { x: 95, y: 48 })).toEqual({ w: 48, h: 56 })
    expect(clampBox({ w: 400, h: 900 }, { x: 95, y: 48 })).toEqual({ w: 130, h: 352 })
  })

  it('writes a title with two line feeds vertically in three columns, right to left as listed', () => {
    const columns = wrapVertical('青云\n剑\n归来', 120, 270, 40, 40)
    expect(columns).toEqual([['青', '云'], ['剑'], ['归', '来']])
    // Too narrow a box keeps only the columns that fit; too low a box still holds one character.
    expect(wrapVertical('青云\n剑\n归来', 80, 270, 40, 40)).toHaveLength(2)
    expect(wrapVertical('青云', 118, 10, 40, 40)).toEqual([['青'], ['云']])
  })

  it('wraps horizontal text at the box width and keeps the lines that fit the height', () => {
    const measure = (s: string) => Array.from(s).length * 20
    expect(wrapHorizontal('一二三四五\n六', 60, 200, 30, measure)).toEqual(['一二三', '四五', '六'])
    expect(wrapHorizontal('一二三四五\n六', 60, 65, 30, measure)).toEqual(['一二三', '四五'])
  })
})

describe('names and times', () => {
  it('replaces the characters file names refuse', () => {
    expect(fileTitle('剑/来:第*一?卷"<>|\\')).toBe('剑_来_第_一_卷_____')
    expect(fileTitle('  ')).toBe('cover')
  })
  it('shows history times as MM/DD HH:mm', () => {
    expect(shortTime('2026-03-05 08:07:09')).toBe('03/05 08:07')
    expect(shortTime('昨天')).toBe('昨天')
    expect(shortTime('')).toBe('--')
  })
})

describe('sketch undo', () => {
  it('keeps the last 30 snapshots: the 31st stroke drops the oldest', () => {
    const history = new SnapshotHistory<string>(30)
    for (let i = 1; i <= 31; i++) history.push(`stroke ${i}`)
    expect(history.size).toBe(30)
    expect(history.oldest).toBe('stroke 2')
    expect(history.undo()).toBe('stroke 30')
  })
  it('skips a snapshot identical to the last and counts a drawing only past the empty pad', () => {
    const history = new SnapshotHistory<string>(30)
    history.push('empty')
    expect(history.drawn).toBe(false)
    history.push('empty')
    expect(history.size).toBe(1)
    history.push('line')
    expect(history.drawn).toBe(true)
    expect(history.undo()).toBe('empty')
    expect(history.drawn).toBe(false)
  })
})
