// The interface's own context menu: which entries a right-click offers, and where the menu goes.
export type MenuAction = 'cut' | 'copy' | 'paste' | 'selectAll'

export interface MenuItem {
  action: MenuAction
  label: string
}

export const MENU_WIDTH = 172
export const MENU_ITEM_HEIGHT = 36
export const MENU_PADDING = 12

/**
 * Areas that bring their own menu or want none: other context menus, the editor and its bubble
 * menus, the reference panel content, the outline and setting trees. Components mark such areas
 * with data-mz-own-menu; the editor's classes are listed so it needs no marking.
 */
export const OWN_MENU_SELECTOR = [
  '[data-mz-own-menu]',
  '.mz-context-menu',
  '.ProseMirror',
  '.tiptap',
  '.mz-editor-bubble',
  '.el-dropdown-menu',
].join(',')

const TEXT_INPUT_TYPES = new Set(['text', 'search', 'url', 'tel', 'email', 'password', 'number', ''])

export type EditableField = HTMLInputElement | HTMLTextAreaElement | HTMLElement

/** The editable field around the target: a text-like input, a text area or an editable element. */
export function editableField(target: Element | null): EditableField | null {
  if (!target) return null
  const field = target.closest('input, textarea, [contenteditable]')
  if (!field) return null
  if (field instanceof HTMLInputElement) return TEXT_INPUT_TYPES.has(field.type.toLowerCase()) ? field : null
  if (field instanceof HTMLTextAreaElement) return field
  const ce = (field as HTMLElement).getAttribute('contenteditable')
  return ce === null || ce.toLowerCase() === 'false' ? null : (field as HTMLElement)
}

function isReadOnly(field: EditableField): boolean {
  if (field instanceof HTMLInputElement || field instanceof HTMLTextAreaElement) return field.readOnly || field.disabled
  return field.getAttribute('aria-disabled') === 'true' || field.getAttribute('aria-readonly') === 'true'
}

const COPY: MenuItem = { action: 'copy', label: '复制' }
const CUT: MenuItem = { action: 'cut', label: '剪切' }
const PASTE: MenuItem = { action: 'paste', label: '粘贴' }
const ALL: MenuItem = { action: 'selectAll', label: '全选' }

/**
 * null: show no menu (the web view's own stays suppressed). Inside an area with its own menu the
 * caller does nothing further.
 */
export function menuItemsFor(target: Element | null, selectedText: string): { items: MenuItem[]; field: EditableField | null } | null {
  if (target?.closest(OWN_MENU_SELECTOR)) return null
  const field = editableField(target)
  if (field) {
    return { items: isReadOnly(field) ? [COPY, ALL] : [CUT, COPY, PASTE, ALL], field }
  }
  if (selectedText.length > 0) return { items: [COPY], field: null }
  return null
}

/** Opens at the pointer, moved left and up so that it stays inside the window. */
export function menuPosition(
  x: number,
  y: number,
  count: number,
  viewport: { width: number; height: number },
): { left: number; top: number } {
  const height = count * MENU_ITEM_HEIGHT + MENU_PADDING
  const left = Math.max(0, Math.min(x, viewport.width - MENU_WIDTH))
  const top = Math.max(0, Math.min(y, viewport.height - height))
  return { left, top }
}

/** Inserts text at the field's selection and raises an input event, as typing would. */
export function insertIntoField(field: EditableField, text: string): boolean {
  if (field instanceof HTMLInputElement || field instanceof HTMLTextAreaElement) {
    const start = field.selectionStart ?? field.value.length
    const end = field.selectionEnd ?? start
    field.setRangeText(text, start, end, 'end')
    field.dispatchEvent(new Event('input', { bubbles: true }))
    return true
  }
  return document.execCommand('insertText', false, text)
}

export function selectAllIn(field: EditableField): void {
  if (field instanceof HTMLInputElement || field instanceof HTMLTextAreaElement) {
    field.focus()
    field.select()
    return
  }
  field.focus()
  const range = document.createRange()
  range.selectNodeContents(field)
  const sel = window.getSelection()
  sel?.removeAllRanges()
  sel?.addRange(range)
}
