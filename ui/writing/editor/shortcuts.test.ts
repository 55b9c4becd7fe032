import { describe, expect, it } from 'vitest'
import { shortcutOf } from './shortcuts'

const key = (k: string, mods: Partial<{ ctrlKey: boolean; metaKey: boolean; altKey: boolean }> = {}, code?: string) => ({
  key: k,
  code,
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  ...mods,
})

describe('editor shortcuts', () => {
  it.each([
    ['Ctrl+S', key('s', { ctrlKey: true }), false, 'save'],
    ['Ctrl+Shift+S', key('S', { ctrlKey: true }), false, 'save'],
    ['Command+S on the Mac', key('s', { metaKey: true }), true, 'save'],
    ['Ctrl+Alt+S is not a save', key('s', { ctrlKey: true, altKey: true }), false, null],
    ['Ctrl+F', key('f', { ctrlKey: true }), false, 'find'],
    ['Alt+/', key('/', { altKey: true }), false, 'selection-toolbar'],
    ['Alt+/ by its key code on another layout', key('÷', { altKey: true }, 'Slash'), false, 'selection-toolbar'],
    ['Alt+/ on the Mac is Command+/', key('/', { altKey: true }), true, null],
    ['Command+/ on the Mac', key('/', { metaKey: true }), true, 'selection-toolbar'],
    ['a plain letter', key('s'), false, null],
  ])('%s', (_name, event, mac, expected) => {
    expect(shortcutOf(event, mac)).toBe(expected)
  })
})
