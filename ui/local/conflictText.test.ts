import { describe, expect, it } from 'vitest'
import { countWords, diffLines, docFromText, formatTime, markParagraphs, splitParagraphs } from './conflicts'

describe('conflict dialog text helpers', () => {
  it('marks paragraphs found on the other side as same', () => {
    expect(markParagraphs('A\n\nB', 'A\r\nC')).toEqual([
      { text: 'A', same: true },
      { text: 'B', same: false },
    ])
    expect(markParagraphs('A\r\nC', 'A\n\nB').map((p) => p.same)).toEqual([true, false])
    expect(splitParagraphs('一\n\n\n二\r\n三\n')).toEqual(['一', '二', '三', ''])
  })

  it.each([
    ['lines become paragraphs, blanks and padding dropped', '　　甲 \r\n\r\n\t乙\u00a0\r丙', ['甲', '乙', '丙']],
    ['an empty text is one empty paragraph', '', []],
    ['only blank lines', ' \n\u3000\n', []],
  ])('builds a document: %s', (_label, input, lines) => {
    const doc = docFromText(input)
    if (!lines.length) expect(doc).toEqual({ type: 'doc', content: [{ type: 'paragraph' }] })
    else expect(doc.content).toEqual(lines.map((t) => ({ type: 'paragraph', content: [{ type: 'text', text: t }] })))
  })

  it('counts words as non-space code units and formats times', () => {
    expect(countWords(' 甲乙\n丙 d\t')).toBe(4)
    expect(formatTime(new Date(2026, 0, 5, 9, 7).getTime())).toBe('2026-01-05 09:07')
    expect(formatTime('2026-03-04 05:06:07')).toBe('2026-03-04 05:06')
    expect(formatTime('not a time')).toBe('--')
    expect(formatTime(undefined)).toBe('--')
  })
})

describe('history comparison', () => {
  const rows = (oldText: string, newText: string) =>
    diffLines(oldText, newText).map((r) => `${r.kind === 'same' ? ' ' : r.kind === 'removed' ? '-' : '+'}${r.oldLine ?? ''}:${r.newLine ?? ''} ${r.text}`)

  it('shows no difference for identical texts', () => {
    expect(diffLines('甲\n乙', '甲\r\n乙').every((r) => r.kind === 'same')).toBe(true)
  })

  it('numbers an empty version against three lines as three added rows', () => {
    expect(rows('', '一\n二\n三')).toEqual(['+:1 一', '+:2 二', '+:3 三'])
  })

  it('walks the longest common subsequence, preferring removals on ties', () => {
    expect(rows('A\nB\nC\nD', 'A\nX\nC\nD\nE')).toEqual([' 1:1 A', '-2: B', '+:2 X', ' 3:3 C', ' 4:4 D', '+:5 E'])
    expect(rows('A\nB', 'B\nA')).toEqual(['-1: A', ' 2:1 B', '+:2 A'])
    expect(rows('甲\n乙', '')).toEqual(['-1: 甲', '-2: 乙'])
  })
})
