import { describe, expect, it } from 'vitest'
import { applyCommand, findScope } from './commands'

const text = '第一段，沈青出门。\n\n第二段，雨下大了。\n\n第三段。'

describe('rewrite command scope', () => {
  it.each([
    ['a selection', 2, 5, { scope: 'selection', start: 2, end: 5 }],
    ['the paragraph around the cursor', 14, 14, { scope: 'paragraph', start: 11, end: 20 }],
    ['the first paragraph', 0, 0, { scope: 'paragraph', start: 0, end: 9 }],
    ['the last paragraph', text.length, text.length, { scope: 'paragraph', start: 22, end: 26 }],
  ])('%s', (_what, a, b, expected) => {
    expect(findScope(text, a, b)).toEqual(expected)
  })

  it('inserts on an empty line as a paragraph of its own', () => {
    const t = '沈青出门。\n\n\n\n雨停了。'
    const range = findScope(t, 7, 7)
    expect(range.scope).toBe('insert_after_caret')
    const out = applyCommand(t, range, '风很冷。')
    expect(out.text).toBe('沈青出门。\n\n风很冷。\n\n雨停了。')
    expect(out.text.slice(0, out.cursor)).toBe('沈青出门。\n\n风很冷。')
  })

  it('replaces the paragraph and leaves the rest', () => {
    const out = applyCommand(text, findScope(text, 14, 14), '**第二段**，雨停了。')
    expect(out.text).toBe('第一段，沈青出门。\n\n第二段，雨停了。\n\n第三段。')
  })

  it('inserts into an empty text', () => {
    expect(applyCommand('', findScope('', 0, 0), '开篇。')).toEqual({ text: '开篇。', cursor: 3 })
  })
})
