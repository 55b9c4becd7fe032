import { describe, expect, it } from 'vitest'
import { layoutBlocks, layoutLine, normalizeLine } from './layout'

const NB = '\u00a0\u00a0'

describe('layout cleanup', () => {
  it.each([
    ['spaces around a full-width comma go', '他说 ， 好', '他说，好'],
    ['ideographic spaces and tabs between CJK characters go', '天\u3000地\t人', '天地人'],
    ['runs of spaces between Latin words become one', 'hello    world', 'hello world'],
    ['a space before a closing bracket goes', '（ 注 ）', '（注）'],
    ['after an opening book-title mark', '《 书名 》', '《书名》'],
    ['Latin next to CJK keeps its space', 'AI 助手', 'AI 助手'],
  ])('%s', (_name, input, expected) => {
    expect(normalizeLine(input)).toBe(expected)
  })

  it('indents with two no-break spaces unless the paragraph already starts with a space', () => {
    expect(layoutLine('第一段 ， 开始')).toBe(`${NB}第一段，开始`)
    expect(layoutLine('\u3000\u3000已缩进')).toBe(' 已缩进')
  })

  it('splits at line breaks, removes empty paragraphs and cleans each one', () => {
    const blocks = ['甲 ， 乙\n丙', '', '\u3000 \u00a0', '丁\r\n戊\r己']
    expect(layoutBlocks(blocks)).toEqual([`${NB}甲，乙`, `${NB}丙`, `${NB}丁`, `${NB}戊`, `${NB}己`])
  })

  it('is stable when run twice', () => {
    const once = layoutBlocks(['一 段 文字 。', '二'])
    expect(layoutBlocks(once)).toEqual(once)
  })
})
