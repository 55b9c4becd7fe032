// Cross-window events on the host's event bus. A broadcast reaches every listener in every window,
// the sender's own included. Outside the desktop host there is no bus: nothing is sent and
// listeners never fire.
import { emit, isDesktop, listen, type BridgeMessage } from '@/core/desktop'

export const PANEL_DOCK_EVENT = 'mz-writing-panel-dock'
export const LORE_UPDATED_EVENT = 'mz-writing-lore-updated'

export interface PanelEventPayload {
  bookId: string
  toolId: string
}

export async function broadcast(event: string, payload: unknown): Promise<boolean> {
  if (!isDesktop()) return false
  await emit(event, payload)
  return true
}

/**
 * Listens to a cross-window event from any window. The handler gets { event, id, payload }.
 * Returns the function that stops listening (a no-op outside the host).
 */
export async function listenAcrossWindows<T = unknown>(
  event: string,
  handler: (message: BridgeMessage<T>) => void,
): Promise<() => void> {
  if (!isDesktop()) return () => {}
  return listen<T>(event, handler)
}

/** Whether a panel event concerns this book; ids are compared as text. */
export function isForBook(payload: unknown, bookId: string | number): payload is PanelEventPayload {
  if (!payload || typeof payload !== 'object') return false
  const p = payload as Record<string, unknown>
  return p.bookId !== undefined && p.bookId !== null && String(p.bookId) === String(bookId)
}
