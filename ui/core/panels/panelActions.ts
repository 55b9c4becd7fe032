// The three requests a detached reference panel makes of its window: close, dock back into the
// writing page, and tell the writing page that story-bible data changed.
import { destroyWindow, isDesktop } from '@/core/desktop'
import { LORE_UPDATED_EVENT, PANEL_DOCK_EVENT, broadcast } from './channel'

export async function closePanelWindow(): Promise<void> {
  if (!isDesktop()) {
    window.close()
    return
  }
  try {
    await destroyWindow()
  } catch (err) {
    console.error('[panel] could not close the window', err)
  }
}

/** Broadcasts the dock request first, then closes: the writing page reopens the tool itself. */
export async function dockPanelWindow(bookId: string, toolId: string): Promise<void> {
  if (isDesktop()) {
    try {
      await broadcast(PANEL_DOCK_EVENT, { bookId, toolId })
    } catch (err) {
      console.error('[panel] dock event failed', err)
    }
  }
  await closePanelWindow()
}

export async function notifyLoreUpdated(bookId: string, toolId: string): Promise<void> {
  if (!isDesktop()) return
  try {
    await broadcast(LORE_UPDATED_EVENT, { bookId, toolId })
  } catch (err) {
    console.error('[panel] lore-updated event failed', err)
  }
}
