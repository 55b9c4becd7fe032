// Tools of the writing page's right-hand panel that other features provide (the chat "妙笔" of
// the AI feature): a feature registers its tool when it loads, the writing page shows it by id.
import { markRaw, type Component } from 'vue'

export interface OpenChapterInfo {
  id: number
  title: string
  summary: string
}

export interface PanelTool {
  id: string
  title: string
  /**
   * Receives `title`, `bookId` and `chapter` (the open chapter or null); emits `close`. A reference
   * tool (outline, character, settings, timeline, storyline) also takes `panelMode` ("side" or
   * "popout") and `hideHeader`, emits `popout`, `dock` and (characters, settings) `lore-updated`,
   * and exposes `flushPendingSave()`.
   */
  component: Component
}

const tools = new Map<string, PanelTool>()

export function registerPanelTool(tool: PanelTool): () => void {
  const entry = { ...tool, component: markRaw(tool.component) }
  tools.set(tool.id, entry)
  return () => {
    if (tools.get(tool.id) === entry) tools.delete(tool.id)
  }
}

export function panelTool(id: string | null | undefined): PanelTool | null {
  return (id && tools.get(id)) || null
}
