// Selections handed from the editor to the chat "妙笔": they wait here until a chat panel takes
// them, so one added while the panel is closed shows when it opens.
import { defineStore } from 'pinia'
import { ref } from 'vue'

export interface ChatSelection {
  id?: string
  title: string
  range: string
  content: string
}

export const useAiChatStore = defineStore('mz-ai-chat', () => {
  const pendingSelections = ref<ChatSelection[]>([])

  function enqueueSelection(selection: ChatSelection) {
    const id = selection.id || `sel-${Date.now()}-${Math.floor(Math.random() * 0xffffff).toString(16)}`
    pendingSelections.value = [...pendingSelections.value, { ...selection, id }]
  }
  function consumeSelections(): ChatSelection[] {
    const all = pendingSelections.value
    pendingSelections.value = []
    return all
  }
  function clearSelections() {
    pendingSelections.value = []
  }
  return { pendingSelections, enqueueSelection, consumeSelections, clearSelections }
})
