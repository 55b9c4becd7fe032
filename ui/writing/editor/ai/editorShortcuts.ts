// The writing assistant as the chapter editor uses it: the assistant itself, the naming dialog's
// state, the window-wide shortcuts (Alt+/ for the next beat or the selection toolbar, Ctrl+L for the
// selection to the chat) and adding text to the chat "妙笔".
import { ref, type Ref, type ShallowRef } from 'vue'
import type { Editor } from '@tiptap/vue-3'
import { toast } from '@/core/notify'
import { useAiModelStore } from '@/core/stores/aiModel'
import { useAiChatStore } from '@/core/stores/aiChat'
import type { ChapterSession } from '../chapterSession'
import { useWritingEditorStore } from '../../stores/writingEditor'
import { contentOf, textOf, WritingAssistant } from './assistant'
import { blockLabel } from './rangeLabel'

export interface EditorAssistantOptions {
  bookId: () => string
  editor: ShallowRef<Editor | null>
  title: Ref<string>
  session: ChapterSession
  /** Opens the selection toolbar for the current selection; false when there is none. */
  openSelectionToolbar: () => boolean
}

const isApple = typeof navigator !== 'undefined' && /Mac|iPod|iPhone|iPad/.test(navigator.userAgent)

export function useEditorAssistant(options: EditorAssistantOptions) {
  const { editor, title, session } = options
  const store = useWritingEditorStore()
  const models = useAiModelStore()
  const chat = useAiChatStore()
  const assistant = new WritingAssistant({
    bookId: options.bookId,
    chapterId: () => (session.state.loaded ? store.activeChapterId : null),
    chapterTitle: () => title.value,
    chapterSummary: () => store.activeChapterSummary,
    textModel: () => models.textModel,
    keepVersion: (remark) => session.keepVersion(remark),
    saveNow: () => void session.save({ silent: false }),
  })

  const naming = { visible: ref(false), opened: ref(false) }
  function openNaming() {
    naming.opened.value = true
    naming.visible.value = true
  }

  function addToChat(payload: { text: string; range: string }) {
    const content = payload.text.trim()
    if (!content) {
      toast.warning('未检测到可添加的内容')
      return
    }
    chat.enqueueSelection({ title: title.value || '当前章节', range: payload.range, content })
    store.rightPanelActiveTool = 'magic'
    toast.success('选区已添加到妙笔对话')
  }

  async function writeNextBeat(ed: Editor) {
    const head = ed.state.selection.head
    const context = ed.state.doc.textBetween(Math.max(0, head - 400), head, '\n', '\n').trim()
    if (!context) {
      toast.warning('请先输入内容或选中文本后再触发 AI')
      return
    }
    let text: string | null = null
    try {
      text = await assistant.fetchSuggestion(context, 'next_beat')
    } catch (error) {
      console.warn('AI shortcut failed', error)
      return
    }
    if (!text) {
      toast.warning('AI 暂无返回内容')
      return
    }
    if (ed.isDestroyed) return
    ed.chain().focus().insertContent(contentOf(text)).run()
  }

  /** Alt+/ (Cmd+/): the next beat at the cursor, or the selection toolbar for a selection. Ctrl+L (Cmd+L): the selection to the chat. */
  function onWindowKey(event: KeyboardEvent) {
    const slash = event.key === '/' && (isApple ? event.metaKey : event.altKey)
    const chatKey =
      (event.key === 'l' || event.key === 'L') && (isApple ? event.metaKey : event.ctrlKey) && !event.altKey && !event.shiftKey
    if (!slash && !chatKey) return
    event.preventDefault()
    const ed = editor.value
    if (!ed || ed.isDestroyed) return
    if (chatKey) {
      const { from, to, empty } = ed.state.selection
      if (empty) return console.debug('[editor] no selection for the chat')
      addToChat({ text: textOf(ed, from, to), range: blockLabel(ed, from, to) })
      return
    }
    if (!ed.state.selection.empty) {
      options.openSelectionToolbar()
      return
    }
    void writeNextBeat(ed)
  }

  return { assistant, ai: assistant.state, models, naming, openNaming, addToChat, onWindowKey }
}
