// The editor toolbar's buttons, left to right, how its buttons learn that the toolbar shows
// icons only (the labels then become tooltips), and when undo and redo can act.
import type { InjectionKey, Ref } from 'vue'
import { redoDepth, undoDepth } from '@tiptap/pm/history'
import type { EditorState } from '@tiptap/pm/state'

export type ToolbarItemKey =
  | 'font'
  | 'background'
  | 'undo'
  | 'redo'
  | 'layout'
  | 'preferences'
  | 'fullscreen'
  | 'find'
  | 'naming'
  | 'illustrator'
  | 'history'

/**
 * The order of the toolbar. Items whose feature lives elsewhere are slots of `EditorToolbar`
 * named by their key (font, preferences, fullscreen, find, naming, illustrator); fill a slot
 * with an `EditorToolButton` to take part in the icons-only switch.
 */
export const TOOLBAR_ITEMS: readonly { key: ToolbarItemKey; label: string; slot: boolean }[] = [
  { key: 'font', label: '字体', slot: true },
  { key: 'background', label: '背景', slot: false },
  { key: 'undo', label: '撤销', slot: false },
  { key: 'redo', label: '重做', slot: false },
  { key: 'layout', label: '排版', slot: false },
  { key: 'preferences', label: '偏好', slot: true },
  { key: 'fullscreen', label: '全屏', slot: true },
  { key: 'find', label: '查找', slot: true },
  { key: 'naming', label: '取名', slot: true },
  { key: 'illustrator', label: '画师', slot: true },
  { key: 'history', label: '历史', slot: false },
]

export const TOOLBAR_ICONS_ONLY: InjectionKey<Ref<boolean>> = Symbol('mz-toolbar-icons-only')

/** Whether the undo and redo buttons can act on this editor state. */
export function undoRedo(state: EditorState): { canUndo: boolean; canRedo: boolean } {
  try {
    return { canUndo: undoDepth(state) > 0, canRedo: redoDepth(state) > 0 }
  } catch {
    return { canUndo: false, canRedo: false }
  }
}
