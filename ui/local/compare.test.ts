import { describe, expect, it } from 'vitest'
import { normalizeComparableText, sameContent, sameText, sameTitle } from './compare'

describe('chapter text comparison', () => {
  it.each([
    ['CR LF and lone CR', '甲\r\n乙\r丙', '甲\n乙\n丙', true],
    ['no-break spaces', '他说\u00a0好', '他说 好', true],
    ['trailing blanks and tabs', '第一行  \t\n第二行', '第一行\n第二行', true],
    ['empty and blank lines', '\n\n第一行\n   \n\n第二行\n\n', '第一行\n第二行', true],
    ['indentation inside the text counts', '甲\n　　乙', '甲\n乙', false],
    ['indentation of the whole text is trimmed', '　　甲', '甲', true],
    ['inner spaces count', '第 一行', '第一行', false],
    ['different words', '第一行', '第二行', false],
    ['missing text is empty', undefined, '  \n ', true],
  ])('%s', (_label, a, b, same) => {
    expect(sameText(a, b)).toBe(same)
  })

  it('normalises to LF-joined lines without blanks', () => {
    expect(normalizeComparableText(' 甲 \r\n\r\n\u00a0乙\t\r')).toBe('甲\n 乙')
  })

  it('compares titles after trimming and copies by title and text', () => {
    expect(sameTitle(' 第一章 ', '第一章')).toBe(true)
    expect(sameTitle('第一章', '第二章')).toBe(false)
    expect(sameContent({ title: '章', textContent: 'a\r\n' }, { title: '章 ', textContent: 'a' })).toBe(true)
    expect(sameContent({ title: '章', textContent: 'a' }, { title: '节', textContent: 'a' })).toBe(false)
  })
})
