// The editor's own keys, whichever part of it has the focus (title line or body). On the Mac
// layout Command takes Ctrl's place, and Command takes Alt's place for the AI key.

export type EditorShortcut = 'save' | 'find' | 'selection-toolbar'

interface KeyLike {
  key: string
  code?: string
  ctrlKey: boolean
  metaKey: boolean
  altKey: boolean
}

export function isMacPlatform(): boolean {
  return typeof navigator !== 'undefined' && /Mac/i.test(navigator.platform)
}

/** The shortcut a key press stands for, or null. */
export function shortcutOf(event: KeyLike, mac = isMacPlatform()): EditorShortcut | null {
  const mod = event.ctrlKey || event.metaKey
  const key = event.key.toLowerCase()
  if (mod && !event.altKey && key === 's') return 'save'
  if (mod && !event.altKey && key === 'f') return 'find'
  const aiKey = mac ? event.metaKey && !event.altKey && !event.ctrlKey : event.altKey && !event.ctrlKey && !event.metaKey
  if (aiKey && (event.key === '/' || event.code === 'Slash')) return 'selection-toolbar'
  return null
}
