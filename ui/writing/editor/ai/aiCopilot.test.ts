import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { Editor } from '@tiptap/core'
import StarterKit from '@tiptap/starter-kit'
import { AiCopilot, suggestionOf } from './aiCopilot'

describe('automatic completion gates', () => {
  let editor: Editor
  let calls: { context: string; mode: string }[]
  let answer: () => Promise<string | null>

  beforeEach(() => {
    vi.useFakeTimers()
    vi.spyOn(Math, 'random').mockReturnValue(1) // the longest wait: 1800 ms
    vi.spyOn(console, 'debug').mockImplementation(() => undefined)
    vi.spyOn(console, 'warn').mockImplementation(() => undefined)
    calls = []
    answer = async () => '他转身离去。'
    editor = new Editor({
      extensions: [
        StarterKit,
        AiCopilot.configure({
          onFetchSuggestion: (context, mode) => {
            calls.push({ context, mode })
            return answer()
          },
        }),
      ],
      content: '<p>开头</p>',
    })
  })
  afterEach(() => {
    editor.destroy()
    vi.useRealTimers()
    vi.restoreAllMocks()
  })

  const typeAtEnd = (text: string) => editor.chain().setTextSelection(editor.state.doc.content.size - 1).insertContent(text).run()

  it('asks once the author pauses at the end, with the mode of the last mark, and shows the answer', async () => {
    typeAtEnd('，林远推开了门，屋里一片漆黑，')
    await vi.advanceTimersByTimeAsync(1799)
    expect(calls).toHaveLength(0)
    await vi.advanceTimersByTimeAsync(1)
    expect(calls).toEqual([{ context: '开头，林远推开了门，屋里一片漆黑，', mode: 'inline' }])
    expect(suggestionOf(editor.state)).toBe('他转身离去。')
    // Any change drops the suggestion.
    typeAtEnd('x')
    expect(suggestionOf(editor.state)).toBeNull()
  })

  it('waits 8 s between requests and wants 12 changed characters', async () => {
    typeAtEnd('林远推开门走进了漆黑的屋子。')
    await vi.advanceTimersByTimeAsync(1800)
    expect(calls).toHaveLength(1)
    typeAtEnd('他停下。')
    await vi.advanceTimersByTimeAsync(1800)
    expect(calls).toHaveLength(1) // too soon: re-armed for the rest of the 8 s
    await vi.advanceTimersByTimeAsync(8000)
    expect(calls).toHaveLength(1) // four new characters are not enough
    typeAtEnd('屋里很冷，窗外的雪还在下着，他想。')
    await vi.advanceTimersByTimeAsync(1800)
    expect(calls).toHaveLength(2)
    expect(calls[1].mode).toBe('next_beat')
  })

  it('never asks in the middle of the text, and pauses a minute after a rate-limit answer', async () => {
    editor.commands.setContent('<p>第一段的文字在这里</p><p>第二段</p>')
    editor.chain().setTextSelection(3).insertContent('插入了好多好多的字在中间啊').run()
    await vi.advanceTimersByTimeAsync(2000)
    expect(calls).toHaveLength(0)

    answer = async () => {
      throw { msg: 'AI 请求过于频繁，请稍后再试' }
    }
    typeAtEnd('末尾写下了足够多的新文字内容。')
    await vi.advanceTimersByTimeAsync(1800)
    expect(calls).toHaveLength(1)
    answer = async () => '好。'
    typeAtEnd('再写一些不一样的新文字给它看看。')
    await vi.advanceTimersByTimeAsync(59000)
    expect(calls).toHaveLength(1) // still within the minute
    typeAtEnd('一分钟过去之后又写了更多的字句。')
    await vi.advanceTimersByTimeAsync(1800)
    expect(calls).toHaveLength(2)
  })

  it('Tab takes the suggestion and Escape drops it', async () => {
    typeAtEnd('林远推开门走进了漆黑的屋子。')
    await vi.advanceTimersByTimeAsync(1800)
    editor.view.someProp('handleKeyDown', (f) => f(editor.view, new KeyboardEvent('keydown', { key: 'Tab' })))
    expect(editor.getText()).toBe('开头林远推开门走进了漆黑的屋子。他转身离去。')
    typeAtEnd('他又推开了另一扇门，门后是长长的走廊。')
    await vi.advanceTimersByTimeAsync(9000)
    expect(suggestionOf(editor.state)).toBe('他转身离去。')
    editor.view.someProp('handleKeyDown', (f) => f(editor.view, new KeyboardEvent('keydown', { key: 'Escape' })))
    expect(suggestionOf(editor.state)).toBeNull()
    expect(editor.getText()).not.toContain('走廊。他转身离去。')
  })
})
