// The AI picture dialogs that other features open: the cover workshop (the book dialog's
// "AI 智能绘图") and the artist (the editor toolbar's "画师"). The AI feature registers them when it
// loads; a page shows the registered dialog, or nothing while none is.
import { markRaw, type Component } from 'vue'

/**
 * 'coverWorkshop': props `visible`, `bookId`, `bookTitle`; emits `update:visible` and `apply`
 * ({ coverUrl, layout }). 'artist': props `visible`, `bookId`; emits `update:visible`.
 */
export type ImageDialogId = 'coverWorkshop' | 'artist'

const dialogs = new Map<ImageDialogId, Component>()

export function registerImageDialog(id: ImageDialogId, component: Component): () => void {
  const entry = markRaw(component)
  dialogs.set(id, entry)
  return () => {
    if (dialogs.get(id) === entry) dialogs.delete(id)
  }
}

export function imageDialog(id: ImageDialogId): Component | null {
  return dialogs.get(id) ?? null
}
