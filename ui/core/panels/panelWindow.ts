// Detached reference panels: their window labels and addresses, and the open-or-focus rule for
// windows the interface creates.
import { ElMessage } from 'element-plus'
import { createWindow, getAllWindows, isDesktop, setFocus, type WindowOptions } from '@/core/desktop'
import { platformWindowOptions } from '../platform'

export const PANEL_LABEL_PREFIX = 'writing-panel-'
export const PANEL_ROUTE_PREFIX = '/writing-panel/'

/** The story-bible tools that may live in a window of their own, with their titles. */
export const REFERENCE_TOOLS = [
  { id: 'outline', title: '大纲' },
  { id: 'character', title: '角色' },
  { id: 'settings', title: '设定' },
  { id: 'timeline', title: '时间线' },
  { id: 'storyline', title: '故事线' },
] as const

export type ReferenceToolId = (typeof REFERENCE_TOOLS)[number]['id']

export function isReferenceTool(id: unknown): id is ReferenceToolId {
  return typeof id === 'string' && REFERENCE_TOOLS.some((t) => t.id === id)
}

export function referenceToolTitle(id: string): string {
  return REFERENCE_TOOLS.find((t) => t.id === id)?.title ?? ''
}

/** "writing-panel-" + the book id made label-safe + "-" + the tool id. */
export function panelWindowLabel(bookId: string | number, toolId: string): string {
  return `${PANEL_LABEL_PREFIX}${String(bookId).replace(/[^a-zA-Z0-9_:-]/g, '_')}-${toolId}`
}

/** "/writing-panel/{bookId}/{tool}?title={title}", the book id and title URL-encoded. */
export function panelWindowUrl(bookId: string | number, toolId: string, title?: string): string {
  const base = `${PANEL_ROUTE_PREFIX}${encodeURIComponent(String(bookId))}/${encodeURIComponent(toolId)}`
  return title ? `${base}?title=${encodeURIComponent(title)}` : base
}

/** The window title: the tool's title, then the book title in 《》 when known. */
export function panelWindowTitle(toolId: string, bookTitle?: string): string {
  const tool = referenceToolTitle(toolId)
  return bookTitle ? `${tool}《${bookTitle}》` : tool
}

/** A panel window is told apart by its label, or by its address when the label is unknown. */
export function isPanelWindow(label: string | undefined, path: string | undefined): boolean {
  return (!!label && label.startsWith(PANEL_LABEL_PREFIX)) || (!!path && path.startsWith(PANEL_ROUTE_PREFIX))
}

export interface WindowRequest extends WindowOptions {
  label: string
  url: string
  title: string
  shadow?: boolean
}

/**
 * Focuses the window with the request's label when one exists; otherwise creates it with the
 * platform's window options. Answers whether a window is now there; failures are logged and shown
 * as "打开窗口失败".
 */
export async function openOrFocusWindow(req: WindowRequest): Promise<boolean> {
  if (!isDesktop()) {
    console.error('[panel] native windows need the desktop host:', req.label)
    ElMessage.error('打开窗口失败')
    return false
  }
  try {
    const labels = await getAllWindows()
    if (labels.includes(req.label)) {
      await setFocus(req.label)
      return true
    }
    const { label, ...rest } = req
    await createWindow(label, { ...rest, ...platformWindowOptions(true) } as WindowOptions)
    return true
  } catch (err) {
    console.error('[panel] could not open window', req.label, err)
    ElMessage.error('打开窗口失败')
    return false
  }
}

/** Pops a reference tool of a book out into its own window (1180 × 760, at least 720 × 520). */
export function openPanelWindow(bookId: string | number, toolId: ReferenceToolId, bookTitle?: string): Promise<boolean> {
  const title = panelWindowTitle(toolId, bookTitle)
  return openOrFocusWindow({
    label: panelWindowLabel(bookId, toolId),
    url: panelWindowUrl(bookId, toolId, title),
    title,
    width: 1180,
    height: 760,
    minWidth: 720,
    minHeight: 520,
    center: true,
    resizable: true,
    focus: true,
  })
}
