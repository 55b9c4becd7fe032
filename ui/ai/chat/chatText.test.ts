import { describe, expect, it } from 'vitest'
import { buildChatContext } from './chatText'

const base = { chapters: [], selections: [], chapterTitle: '', chapterSummary: '', sceneAnchor: '', hint: '' }

describe('the chat context', () => {
  it('lists chapter and selection references, then the strategy', () => {
    const text = buildChatContext({
      ...base,
      chapters: [{ id: 1, title: '第一章', content: '正文一', loading: false }],
      selections: [
        { id: 's1', title: '第二章', range: '第3行', content: '选段' },
        { id: 's2', title: '第三章', range: '', content: '无行号' },
      ],
      chapterTitle: '第二章',
      hint: '看冲突。',
    })
    expect(text).toBe('【引用章节：第一章】\n正文一\n\n【引用选区：第二章 · 第3行】\n选段\n\n【引用选区：第三章】\n无行号\n\n【写作策略】看冲突。\n\n')
  })

  it('uses the open chapter only when references exist but gave no text, and nothing without references', () => {
    expect(buildChatContext({ ...base, chapterTitle: '第二章', chapterSummary: '目标' })).toBe('')
    expect(buildChatContext({ ...base, hint: '策略' })).toBe('【写作策略】策略\n\n')
  })
})
