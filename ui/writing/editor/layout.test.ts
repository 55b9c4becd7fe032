import { describe, expect, it } from 'vitest'
import { Editor, type JSONContent } from '@tiptap/core'
import StarterKit from '@tiptap/starter-kit'
import { layoutBlocks, layoutLine, layoutTransaction, normalizeLine } from './layout'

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

describe('layout cleanup of a document', () => {
  const text = (t: string, marks?: unknown[]) => ({ type: 'text', text: t, ...(marks ? { marks } : {}) })
  const p = (...content: unknown[]) => ({ type: 'paragraph', ...(content.length ? { content } : {}) })
  const bold = [{ type: 'bold' }]
  const link = [{ type: 'link', attrs: { href: 'https://example.org/a', target: '_blank', rel: 'noopener noreferrer nofollow', class: null, title: null } }]

  function run(content: unknown[]) {
    const editor = new Editor({ extensions: [StarterKit], content: { type: 'doc', content: content as JSONContent[] } })
    const initial = editor.getJSON().content
    editor.view.dispatch(layoutTransaction(editor.state))
    const out = editor.getJSON().content
    editor.commands.undo()
    const undone = editor.getJSON().content
    editor.destroy()
    return { out, undone, initial }
  }

  it('keeps headings, lists, quotes, rules and marks while tidying the text of each block', () => {
    const before = [
      { type: 'heading', attrs: { level: 2 }, content: [text('第一章 ， 开端')] },
      p(text('他 说 ：'), text('快 走', bold), { type: 'hardBreak' }, text('看 '), text('这里', link), text(' 。')),
      p(),
      p(text('\u3000\u00a0')),
      { type: 'bulletList', content: [
        { type: 'listItem', content: [p(text('一 、 甲'))] },
        { type: 'listItem', content: [p()] },
      ] },
      { type: 'blockquote', content: [p(text('引 文'))] },
      { type: 'horizontalRule' },
      { type: 'codeBlock', attrs: { language: null }, content: [text('a  =  1')] },
    ]
    const { out, undone, initial } = run(before)
    expect(out).toEqual([
      { type: 'heading', attrs: { level: 2 }, content: [text('第一章，开端')] },
      p(text(`${NB}他说：`), text('快走', bold)),
      p(text(`${NB}看`), text('这里', link), text('。')),
      { type: 'bulletList', content: [{ type: 'listItem', content: [p(text(`${NB}一、甲`))] }] },
      { type: 'blockquote', content: [p(text(`${NB}引文`))] },
      { type: 'horizontalRule' },
      { type: 'codeBlock', attrs: { language: null }, content: [text('a  =  1')] },
      // The editor keeps an empty paragraph after a last block that is not one.
      p(),
    ])
    // One step of the undo history brings every block back (the editor keeps its trailing paragraph).
    expect(undone?.slice(0, initial!.length)).toEqual(initial)
  })

  it('leaves one empty paragraph of a document that held only blank lines', () => {
    expect(run([p(), p(text('\u3000 '))]).out).toEqual([p()])
  })
})
