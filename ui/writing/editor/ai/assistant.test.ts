import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { Editor } from '@tiptap/core'
import StarterKit from '@tiptap/starter-kit'
import { resetRequestState } from '@/core/request'
import { sendJson, startServer, useOrigin, type TestServer } from '@/core/testing/httpServer'
import { AiReview, reviewRangeOf } from './aiReview'
import { WritingAssistant } from './assistant'
import { changedChars, completionMode, recentTextOf, sceneAnchorOf } from '@/core/ai/text'

describe('assistant text helpers', () => {
  it.each([
    ['他说，', 'inline'],
    ['天黑了。', 'next_beat'],
    ['真的吗！', 'next_beat'],
    ['林远', 'inline'],
    ['look', 'inline'],
    ['   ', 'next_beat'],
    ['《', 'inline'],
  ])('mode of %j is %s', (context, mode) => {
    expect(completionMode(context)).toBe(mode)
  })

  it('counts changed characters past the common prefix', () => {
    expect(changedChars(null, 'abc')).toBe(3)
    expect(changedChars('abc', 'abc')).toBe(0)
    expect(changedChars('abcdef', 'abcxyz12')).toBe(5)
    expect(changedChars('abcdef', 'abc')).toBe(0)
  })

  it('anchors on the last sentences and the recent lines', () => {
    expect(sceneAnchorOf('一。二！三？四；五', 2)).toBe('四； 五')
    expect(sceneAnchorOf('没有句号的一段话', 3, 4)).toBe('的一段话')
    expect(recentTextOf('第一行很短\n第二行。也短。')).toBe('第一行很短 第二行。 也短。')
    expect(sceneAnchorOf('')).toBe('')
  })
})

describe('selection rewrites and their review', () => {
  let server: TestServer
  let editor: Editor
  let kept: string[]
  let keepOk: boolean
  let saves: number
  let assistant: WritingAssistant

  beforeAll(async () => {
    server = await startServer()
  })
  afterAll(async () => {
    await server.close()
  })
  beforeEach(() => {
    useOrigin(server.origin)
    setActivePinia(createPinia())
    resetRequestState()
    server.reset()
    kept = []
    keepOk = true
    saves = 0
    editor = new Editor({ extensions: [StarterKit, AiReview], content: '<p>开头。林远推开门。结尾。</p>' })
    assistant = new WritingAssistant({
      bookId: () => '7',
      chapterId: () => 3,
      chapterTitle: () => '第一章',
      chapterSummary: () => '',
      textModel: () => '',
      keepVersion: async () => {
        kept.push(editor.getText())
        return keepOk
      },
      saveNow: () => {
        saves += 1
      },
    })
    server.route('POST', '/api/ai/ai/richCompletion', (_req, res) => sendJson(res, { code: 200, data: '  <b>林远</b>缓缓推开门。  ' }))
  })
  afterEach(() => editor.destroy())

  function select(text: string) {
    const at = editor.getText().indexOf(text) + 1
    editor.commands.setTextSelection({ from: at, to: at + text.length })
  }

  it('keeps the chapter as a version first, then replaces with plain text and highlights it', async () => {
    select('林远推开门。')
    expect(await assistant.rewrite(editor, 'text_polish')).toBeNull()
    expect(kept).toEqual(['开头。林远推开门。结尾。'])
    expect(editor.getText()).toBe('开头。<b>林远</b>缓缓推开门。结尾。')
    expect(editor.getHTML()).not.toContain('<strong>')
    const range = reviewRangeOf(editor.state)!
    expect(editor.state.doc.textBetween(range.from, range.to)).toBe('<b>林远</b>缓缓推开门。')
    expect(assistant.state.review?.original).toBe('林远推开门。')
    const sent = server.requests[0].json
    expect(sent).toMatchObject({ scene: 'text_polish', bookId: 7, chapterId: 3, model: '', variables: { selection: '林远推开门。' } })
    expect(sent.variables.context).toContain('【选区前文】\n开头。')
    assistant.accept(editor)
    expect(reviewRangeOf(editor.state)).toBeNull()
    expect(saves).toBe(1)
  })

  it('replaces nothing when the version cannot be kept', async () => {
    keepOk = false
    select('林远推开门。')
    expect(await assistant.rewrite(editor, 'text_expand')).toContain('已取消替换')
    expect(editor.getText()).toBe('开头。林远推开门。结尾。')
    expect(assistant.state.review).toBeNull()
  })

  it('puts the original back over the range as edited since', async () => {
    select('林远推开门。')
    await assistant.rewrite(editor, 'text_fix')
    const range = reviewRangeOf(editor.state)!
    editor.commands.insertContentAt(range.from + 2, '又')
    editor.commands.insertContentAt(0 + 1, '前言')
    assistant.discard(editor)
    expect(editor.getText()).toBe('前言开头。林远推开门。结尾。')
    expect(reviewRangeOf(editor.state)).toBeNull()
    expect(saves).toBe(0)
  })

  it('refuses an empty selection, a blank instruction and an empty answer', async () => {
    expect(await assistant.rewrite(editor, 'text_polish')).toBe('请先选中需要处理的文本')
    select('结尾。')
    expect(await assistant.rewrite(editor, 'text_custom', '  ')).toBe('请输入要执行的指令')
    server.route('POST', '/api/ai/ai/richCompletion', (_req, res) => sendJson(res, { code: 200, data: '   ' }))
    expect(await assistant.rewrite(editor, 'text_custom', '更紧张')).toBe('AI 暂无返回内容')
    expect(server.requests.at(-1)?.json.variables.instruction).toBe('更紧张')
    expect(kept).toEqual([])
  })
})

describe('name generator', () => {
  it('drops repeats and keeps at most twelve names', async () => {
    const { parseNames } = await import('./naming')
    const six = ['甲', '乙', '丙', '丁', '戊', '己']
    expect(parseNames([...six, ...six].join(' '))).toEqual(six)
    const thirty = Array.from({ length: 30 }, (_, i) => `名${i}`)
    expect(parseNames(thirty.join('\n'))).toHaveLength(12)
  })

  it('sends display texts for every field', async () => {
    const { defaultForm, namingVariables } = await import('./naming')
    expect(namingVariables('person', { ...defaultForm('person'), surname: ' 诸葛 ', reference: 'poem' })).toEqual({
      category: '人物',
      style: '中国 · 现代（参考诗词）',
      wordCount: '2字',
      requirements: '无特殊要求',
      genderOrProp: '男性',
      fixedSurname: '诸葛',
    })
    expect(namingVariables('item', { ...defaultForm('item'), wordCount: 0, style: 'x', era: 'y', kind: 'z' })).toEqual({
      category: '道具',
      style: '通用风格 · 时代不限',
      wordCount: '不限',
      requirements: '无特殊要求',
      itemType: '奇物',
      effect: '无',
    })
  })
})
