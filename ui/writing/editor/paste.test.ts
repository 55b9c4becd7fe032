import { describe, expect, it } from 'vitest'
import { pasteLines } from './paste'

describe('pasting plain text', () => {
  it.each<[string, string, string[]]>([
    ['bold and inline code lose their marks', '他**终于**拔出了 `青锋剑`', ['他终于拔出了 青锋剑']],
    ['an empty middle line stays an empty paragraph', '第一行\n\n第三行', ['第一行', '', '第三行']],
    ['single line breaks are kept', '甲\n乙', ['甲', '乙']],
    ['headings and code blocks keep their text', '# 标题\n\n```\nx = 1\n```', ['标题', '', 'x = 1']],
    ['raw HTML is not interpreted', '<b>粗</b>', ['<b>粗</b>']],
    ['only spaces fall back to the trimmed text', '   ', ['']],
  ])('%s', (_name, input, lines) => {
    expect(pasteLines(input)).toEqual(lines)
  })
})
