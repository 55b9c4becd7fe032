// Automatic completion: when the author pauses at the end of the text, a short continuation is
// asked for and shown as grey ghost text after the cursor; Tab takes it, Escape or an arrow drops
// it. Requests are throttled so that typing never floods the service.
import { Extension } from '@tiptap/core'
import { Plugin, PluginKey, type EditorState } from '@tiptap/pm/state'
import { Decoration, DecorationSet, type EditorView } from '@tiptap/pm/view'
import { changedChars, collapseSpace, completionMode, isRateLimit, type CompletionMode } from '@/core/ai/text'

export const UPDATE_SUGGESTION = 'UPDATE_SUGGESTION'
export const ACCEPT_SUGGESTION = 'ACCEPT_SUGGESTION'

export interface CopilotOptions {
  onFetchSuggestion: (context: string, mode: CompletionMode) => Promise<string | null | undefined>
  onCancelRequest: (() => void) | null
  debounceMin: number
  debounceMax: number
  minRequestInterval: number
  minChangedChars: number
  rateLimitCooldown: number
}

export const copilotKey = new PluginKey<string | null>('aiCopilot')

const CONTEXT_CHARS = 260

export function suggestionOf(state: EditorState): string | null {
  return copilotKey.getState(state) ?? null
}

function ghost(text: string): HTMLElement {
  const wrap = document.createElement('span')
  wrap.className = 'ai-ghost-wrapper'
  const ghostText = document.createElement('span')
  ghostText.className = 'ghost-text'
  ghostText.textContent = text
  const tip = document.createElement('span')
  tip.className = 'ai-ghost-tooltip'
  const key = document.createElement('kbd')
  key.textContent = 'Tab'
  tip.append(key, '采纳')
  wrap.append(ghostText, tip)
  return wrap
}

export const AiCopilot = Extension.create<CopilotOptions>({
  name: 'aiCopilot',
  addOptions() {
    return {
      onFetchSuggestion: async () => null,
      onCancelRequest: null,
      debounceMin: 1200,
      debounceMax: 1800,
      minRequestInterval: 8000,
      minChangedChars: 12,
      rateLimitCooldown: 60000,
    }
  },
  addProseMirrorPlugins() {
    const opts = this.options
    let timer: ReturnType<typeof setTimeout> | null = null
    let counter = 0
    let lastRequestAt = 0
    let lastContext: string | null = null
    let pausedUntil = 0
    let destroyed = false

    const arm = (view: EditorView, delay: number, at: number) => {
      if (timer) clearTimeout(timer)
      timer = setTimeout(() => void fire(view, at), delay)
    }

    async function fire(view: EditorView, at: number) {
      timer = null
      if (destroyed || at !== counter) return
      const state = view.state
      const head = state.selection.head
      const $head = state.doc.resolve(head)
      if ($head.parentOffset !== $head.parent.content.size) {
        console.debug('AI Copilot: 光标不在行尾，忽略')
        return
      }
      const after = state.doc.textBetween(head, state.doc.content.size, '\n', '\n')
      if (/[^\s\u00a0\u3000]/.test(after)) {
        console.debug('AI Copilot: 光标后仍有正文，忽略中间插入补全')
        return
      }
      const context = state.doc.textBetween(Math.max(0, head - CONTEXT_CHARS), head, '\n', '\n')
      if (!context.trim() || context.length < 5) return
      const now = Date.now()
      if (now < pausedUntil) return
      if (now - lastRequestAt < opts.minRequestInterval) {
        arm(view, opts.minRequestInterval - (now - lastRequestAt), at)
        return
      }
      const normalized = collapseSpace(context)
      if (!normalized || normalized === lastContext || changedChars(lastContext, normalized) < opts.minChangedChars) return
      lastRequestAt = now
      lastContext = normalized
      console.debug('AI Copilot: 触发请求...')
      try {
        const text = await opts.onFetchSuggestion(context, completionMode(context))
        if (destroyed || at !== counter || !text) return
        view.dispatch(view.state.tr.setMeta(UPDATE_SUGGESTION, text))
      } catch (error) {
        if (isRateLimit(error)) pausedUntil = Date.now() + opts.rateLimitCooldown
        console.warn('AI Copilot 请求失败:', error)
      }
    }

    return [
      new Plugin<string | null>({
        key: copilotKey,
        state: {
          init: () => null,
          apply(tr, value) {
            const meta = tr.getMeta(UPDATE_SUGGESTION) as string | null | undefined
            if (meta !== undefined) return meta
            if (tr.docChanged || tr.selectionSet) return null
            return value
          },
        },
        props: {
          decorations(state) {
            const text = copilotKey.getState(state)
            if (!text) return null
            return DecorationSet.create(state.doc, [Decoration.widget(state.selection.to, () => ghost(text), { side: 1, key: `ghost-${text}` })])
          },
          handleKeyDown(view, event) {
            const text = copilotKey.getState(view.state)
            if (!text) return false
            if (event.key === 'Tab') {
              const { from, to } = view.state.selection
              view.dispatch(view.state.tr.insertText(text, from, to).setMeta(ACCEPT_SUGGESTION, true).setMeta(UPDATE_SUGGESTION, null))
              return true
            }
            if (event.key === 'Escape') {
              view.dispatch(view.state.tr.setMeta(UPDATE_SUGGESTION, null))
              return true
            }
            if (event.key === 'ArrowLeft' || event.key === 'ArrowRight') view.dispatch(view.state.tr.setMeta(UPDATE_SUGGESTION, null))
            return false
          },
        },
        view() {
          return {
            update(view, previous) {
              if (view.state.doc === previous.doc) return
              counter += 1
              opts.onCancelRequest?.()
              const wait = opts.debounceMin + Math.random() * Math.max(0, opts.debounceMax - opts.debounceMin)
              arm(view, wait, counter)
            },
            destroy() {
              destroyed = true
              if (timer) clearTimeout(timer)
              timer = null
            },
          }
        },
      }),
    ]
  },
})
