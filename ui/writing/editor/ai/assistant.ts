// The writing assistant of the open chapter: the automatic-completion setting, the thinking
// counter, the completion request, the selection rewrites and the review record. The editor
// component wires it to its extensions and components.
import { reactive } from 'vue'
import type { Editor } from '@tiptap/core'
import { aiCompletion, aiRichCompletion } from '@/core/api/ai'
import { CanceledError } from '@/core/request'
import { isRateLimit, recentTextOf, sceneAnchorOf, type CompletionMode } from '@/core/ai/text'
import { reviewRangeOf, setAiReviewRange, type ReviewRange } from './aiReview'

export const COPILOT_KEY = 'mz_ai_copilot_config'

export function readCopilotEnabled(): boolean {
  try {
    const raw = localStorage.getItem(COPILOT_KEY)
    if (!raw) return true
    const parsed = JSON.parse(raw) as { enabled?: unknown }
    return typeof parsed?.enabled === 'boolean' ? parsed.enabled : true
  } catch {
    return true
  }
}

export function writeCopilotEnabled(enabled: boolean): void {
  try {
    localStorage.setItem(COPILOT_KEY, JSON.stringify({ enabled }))
  } catch {
    /* storage refused: the switch lasts for this session */
  }
}

export type SelectionScene = 'text_polish' | 'text_expand' | 'text_fix' | 'text_custom'

export interface AssistantContext {
  bookId: () => string
  chapterId: () => number | null
  chapterTitle: () => string
  chapterSummary: () => string
  textModel: () => string
  /** Keeps the chapter as it stands as a local version (before a rewrite replaces text). */
  keepVersion: (remark: string) => Promise<boolean>
  /** Saves the chapter now (a kept rewrite). */
  saveNow: () => void
}

export interface ReviewRecord {
  original: string
  range: ReviewRange
}

const numberOr0 = (value: unknown) => {
  const n = Number(value)
  return Number.isFinite(n) && n > 0 ? n : 0
}

function isAbort(error: unknown): boolean {
  const e = error as { name?: string; code?: string } | null
  return error instanceof CanceledError || e?.name === 'AbortError' || e?.code === 'ERR_CANCELED'
}

/** Text of a range with line feeds between blocks. */
export function textOf(editor: Editor, from: number, to: number): string {
  return editor.state.doc.textBetween(from, to, '\n', '\n')
}

/** Model text as editor content: plain text, never parsed as HTML; lines become paragraphs. */
export function contentOf(text: string) {
  const lines = text.replace(/\r\n?/g, '\n').split('\n')
  if (lines.length === 1) return [{ type: 'text', text }]
  return lines.map((line) => ({ type: 'paragraph', content: line ? [{ type: 'text', text: line }] : [] }))
}

export class WritingAssistant {
  readonly state = reactive({ thinking: 0, enabled: readCopilotEnabled(), review: null as ReviewRecord | null, busy: false })
  private completion: AbortController | null = null
  private selection: AbortController | null = null

  constructor(private readonly ctx: AssistantContext) {}

  setEnabled(enabled: boolean) {
    this.state.enabled = enabled
    writeCopilotEnabled(enabled)
  }

  private raise() {
    this.state.thinking += 1
  }
  private lower() {
    this.state.thinking = Math.max(0, this.state.thinking - 1)
  }

  /** The automatic completion's request (also the Alt+/ shortcut's). */
  async fetchSuggestion(context: string, mode: CompletionMode): Promise<string | null> {
    if (!this.state.enabled) return null
    this.raise()
    this.completion?.abort()
    const controller = new AbortController()
    this.completion = controller
    try {
      const preText = recentTextOf(context, 3, 220)
      const chapterId = this.ctx.chapterId()
      const model = this.ctx.textModel()
      const reply = await aiCompletion({
        scene: 'text_autocomplete',
        variables: {
          preText,
          sceneAnchor: sceneAnchorOf(preText, 2, 160),
          chapterTitle: this.ctx.chapterTitle() || '',
          chapterSummary: this.ctx.chapterSummary() || '',
          autocompleteMode: mode,
        },
        bookId: numberOr0(this.ctx.bookId()),
        chapterId: chapterId ?? undefined,
        model: model || undefined,
        signal: controller.signal,
      })
      const text = typeof reply?.data === 'string' ? reply.data.trim() : ''
      return text || null
    } catch (error) {
      if (isAbort(error)) return null
      if (isRateLimit(error)) throw error
      console.warn('AI Copilot fetch failed', error)
      return null
    } finally {
      this.lower()
      if (this.completion === controller) this.completion = null
    }
  }

  cancelSuggestion() {
    this.completion?.abort()
  }

  /**
   * A rewrite of the selection. The chapter as it stood is kept as a local version before any text
   * is replaced; the replaced range is then highlighted for review. Resolves to an error message,
   * or null on success or abort.
   */
  async rewrite(editor: Editor, scene: SelectionScene, instruction = ''): Promise<string | null> {
    const { from, to, empty } = editor.state.selection
    if (empty) return '请先选中需要处理的文本'
    if (this.state.busy) return 'AI 正在处理中，请稍候...'
    if (scene === 'text_custom' && !instruction.trim()) return '请输入要执行的指令'
    const selection = textOf(editor, from, to)
    const doc = editor.state.doc
    const before = doc.textBetween(Math.max(0, from - 220), from, '\n', '\n').trim()
    const after = doc.textBetween(to, Math.min(doc.content.size, to + 220), '\n', '\n').trim()
    const title = this.ctx.chapterTitle()
    const summary = this.ctx.chapterSummary()
    const parts: string[] = []
    if (title) parts.push(`【当前章节】\n${title}`)
    if (summary) parts.push(`【章节摘要】\n${summary}`)
    if (before) parts.push(`【选区前文】\n${before}`)
    if (after) parts.push(`【选区后文】\n${after}`)
    const variables: Record<string, unknown> = {
      selection,
      context: parts.join('\n\n'),
      chapterTitle: title || '',
      chapterSummary: summary || '',
      sceneAnchor: sceneAnchorOf(textOf(editor, 0, doc.content.size)),
    }
    if (scene === 'text_custom') variables.instruction = instruction.trim()
    this.state.busy = true
    this.raise()
    const controller = new AbortController()
    this.selection = controller
    try {
      const reply = await aiRichCompletion({
        scene,
        variables,
        bookId: numberOr0(this.ctx.bookId()),
        chapterId: this.ctx.chapterId() ?? 0,
        model: this.ctx.textModel(),
        signal: controller.signal,
      })
      const text = typeof reply?.data === 'string' ? reply.data.trim() : ''
      if (!text) throw new Error('AI 暂无返回内容')
      if (editor.isDestroyed || controller.signal.aborted) return null
      // Nothing is replaced unless the chapter as it stood is safely kept first.
      if (!(await this.ctx.keepVersion('AI 改写前'))) throw new Error('无法在本地保留改写前的版本，已取消替换')
      if (editor.isDestroyed || controller.signal.aborted) return null
      editor.chain().focus().setTextSelection({ from, to }).insertContent(contentOf(text)).run()
      const range = { from, to: editor.state.selection.to }
      setAiReviewRange(editor, range)
      editor.commands.setTextSelection(range.to)
      this.state.review = { original: selection, range }
      return null
    } catch (error) {
      if (isAbort(error)) return null
      console.warn('AI 编辑失败', error)
      const message = error instanceof Error ? error.message : (error as { message?: string } | null)?.message
      return message || 'AI 处理失败，请稍后重试'
    } finally {
      this.state.busy = false
      this.lower()
      if (this.selection === controller) this.selection = null
    }
  }

  cancelRewrite() {
    this.selection?.abort()
  }

  /** "采纳": the rewrite stays and the chapter is saved at once. */
  accept(editor: Editor | null) {
    if (editor && !editor.isDestroyed) setAiReviewRange(editor, null)
    this.state.review = null
    this.ctx.saveNow()
  }

  /** "废弃": the original text goes back over the range as it now stands. */
  discard(editor: Editor | null) {
    const record = this.state.review
    this.state.review = null
    if (!editor || editor.isDestroyed || !record) return
    const range = reviewRangeOf(editor.state) ?? record.range
    const chain = editor.chain().focus().setTextSelection(range)
    if (record.original) chain.insertContent(contentOf(record.original)).run()
    else chain.deleteSelection().run()
    setAiReviewRange(editor, null)
  }

  dispose() {
    this.completion?.abort()
    this.selection?.abort()
  }
}
