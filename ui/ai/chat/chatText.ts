// The chat's texts: advisor modes, reference labels and the context sent with a question.

export interface AdvisorMode {
  label: string
  value: string
  hint: string
  instruction: string
}

export const ADVISOR_MODES: AdvisorMode[] = [
  {
    label: '剧情顾问',
    value: 'plot_advisor',
    hint: '帮你判断这一章该怎么推进、冲突够不够、下一拍怎么接。',
    instruction: '重点从剧情推进、冲突设计、卡点安排和下一拍续写建议来回答。',
  },
  {
    label: '人物顾问',
    value: 'character_advisor',
    hint: '帮你看人物动机、人设稳定性、关系变化和台词是否对味。',
    instruction: '重点从人物动机、人设一致性、关系张力、台词表达来回答。',
  },
  {
    label: '设定顾问',
    value: 'setting_advisor',
    hint: '帮你检查设定是否自洽，有没有穿帮、越界或规则冲突。',
    instruction: '重点从设定自洽、规则边界、能力限制、伏笔回收来回答。',
  },
  {
    label: '文案顾问',
    value: 'copy_advisor',
    hint: '帮你改标题、简介、章节钩子和卖点表达。',
    instruction: '重点从书名、简介、章节钩子、卖点提炼和点击吸引力来回答。',
  },
]

export interface ChapterReference {
  id: number
  title: string
  content: string
  loading: boolean
}

export interface SelectionReference {
  id: string
  title: string
  range: string
  content: string
}

export function chapterLabel(c: { title: string }): string {
  return `章节 · ${c.title}`
}

export function selectionLabel(s: { title: string; range: string }): string {
  return s.range ? `${s.title} · ${s.range}` : s.title
}

export interface ContextInput {
  chapters: ChapterReference[]
  selections: SelectionReference[]
  chapterTitle: string
  chapterSummary: string
  sceneAnchor: string
  hint: string
}

/** The context text of a question: its references, else the open chapter's facts, then the strategy. */
export function buildChatContext(input: ContextInput): string {
  let text = ''
  if (input.chapters.length)
    text += input.chapters.map((c) => `【引用章节：${c.title}】\n${c.content}`).join('\n\n') + '\n\n'
  if (input.selections.length)
    text += input.selections.map((s) => `【引用选区：${selectionLabel(s)}】\n${s.content}`).join('\n\n') + '\n\n'
  const hasReferences = input.chapters.length + input.selections.length > 0
  if (!text && hasReferences && input.chapterTitle) {
    const lines = [`【当前章节】${input.chapterTitle}`]
    if (input.chapterSummary) lines.push(`【章节目标】${input.chapterSummary}`)
    if (input.sceneAnchor) lines.push(`【场景锚点】${input.sceneAnchor}`)
    text += lines.join('\n') + '\n\n'
  }
  if (input.hint) text += `【写作策略】${input.hint}\n\n`
  return text
}

export const SUGGESTIONS = [
  '你好',
  '你好，我想写一篇读书奇谈，你能先给我几个方向吗？',
  '这一章的冲突够不够，下一拍该怎么接？',
  '主角现在的动机站得住吗？',
  '这段设定有没有穿帮或越界？',
  '这个开头的钩子够不够吸引人？',
]
