import { describe, expect, it } from 'vitest'
import { countDocument, countDocumentChange, countWords } from './wordCount'

describe('chapter character count', () => {
  it.each([
    ['a chapter body with every space kind', '春风 又绿江\n\n\u3000\u3000江南，岸边', 10],
    ['an emoji counts as two code units', '笑😀', 3],
    ['tabs, feeds, returns and no-break spaces', '\t\u000b\u000c\r\n\u00a0甲', 1],
    ['Unicode spaces of the general punctuation block', '\u1680\u2000\u2005\u200a\u2028\u2029\u202f\u205f\ufeff乙', 1],
    ['zero-width and other format characters do count', '\u200b\u200c丙', 3],
    ['empty', '', 0],
  ])('%s', (_name, text, expected) => {
    expect(countWords(text)).toBe(expected)
  })

  it('ignores what is not text', () => {
    expect(countWords(undefined)).toBe(0)
    expect(countWords(42)).toBe(0)
  })

  it('counts a document block by block and reuses unchanged blocks', () => {
    let reads = 0
    const block = (text: string) => ({
      get textContent() {
        reads += 1
        return text
      },
      forEach() {},
    })
    const a = block('一二 三')
    const b = block('😀')
    const doc = (...blocks: ReturnType<typeof block>[]) => ({ textContent: '', forEach: (fn: (c: any) => void) => blocks.forEach(fn) })
    expect(countDocument(doc(a, b))).toBe(5)
    expect(reads).toBe(2)
    const c = block('四')
    expect(countDocument(doc(a, c))).toBe(4)
    expect(reads).toBe(3)
  })

  describe('a change between two documents', () => {
    const block = (text: string) => ({ textContent: text, forEach() {} })
    const doc = (...blocks: ReturnType<typeof block>[]) => ({
      textContent: '',
      childCount: blocks.length,
      child: (i: number) => blocks[i],
      forEach: (fn: (c: any) => void) => blocks.forEach(fn),
    })
    const [a, b, c, d] = ['一二', '三 四', '五', '😀'].map(block)
    it.each([
      ['a block edited in the middle', [a, b, c], [a, block('三四五'), c]],
      ['a block added at the end', [a, b], [a, b, d]],
      ['the first block removed', [a, b, c], [b, c]],
      ['a block split in two', [a, b, c], [a, block('三'), block('四'), c]],
      ['everything replaced', [a, b], [block('甲乙丙丁')]],
      ['a repeated block inserted between copies', [a, a], [a, a, a]],
      ['the same document', [a, b], null],
      ['down to one empty block', [a, b, c, d], [block('')]],
    ])('%s', (_name, from, to) => {
      const before = doc(...(from as ReturnType<typeof block>[]))
      const after = to ? doc(...(to as ReturnType<typeof block>[])) : before
      expect(countDocumentChange(before, after, countDocument(before))).toBe(countDocument(after))
    })
  })
})
