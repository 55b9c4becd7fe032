import { describe, expect, it } from 'vitest'
import shared from '../../common/text/word-count-cases.json'
import { countWords } from './wordCount'

// The same table checks mz_text's wordCount in C++ (common/text/tests), so the interface, the host
// and the service can never count differently.
describe('word count against the table shared with the C++ side', () => {
  it('has the table', () => {
    expect(shared.cases.length).toBeGreaterThanOrEqual(10)
  })

  it.each(shared.cases.map((c) => [c.name, c.text, c.count] as const))('%s', (_name, text, count) => {
    expect(countWords(text)).toBe(count)
    // The table follows JavaScript's own \s.
    expect(text.replace(/\s/g, '').length).toBe(count)
  })

  it('counts a range of a text: the part the author typed', () => {
    const text = '\u3000\u3000春风 又绿😀'
    expect(countWords(text, 2, 4)).toBe(2)
    expect(countWords(text, 4, 5)).toBe(0)
    expect(countWords(text, 5)).toBe(4)
    expect(countWords(text, -3, 99)).toBe(countWords(text))
    expect(countWords(text, 6, 6)).toBe(0)
  })

  it('counts nothing for what is not text', () => {
    expect(countWords(undefined)).toBe(0)
    expect(countWords(42)).toBe(0)
  })
})
