import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { CUSTOM_SKIN, CUSTOM_SKIN_URL_KEY, DEFAULT_SKIN, SKIN_KEY, THEME_KEY, THEMES, useThemeStore } from './theme'
import { themeVariables } from '../themeTokens'

const root = document.documentElement

function fresh(stored: Record<string, string> = {}) {
  localStorage.clear()
  for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v)
  root.className = ''
  root.removeAttribute('style')
  setActivePinia(createPinia())
  const store = useThemeStore()
  store.initTheme()
  return store
}

describe('theme store', () => {
  beforeEach(() => vi.restoreAllMocks())

  it.each([
    ['nothing stored', {}, 'new', DEFAULT_SKIN],
    ['known theme and skin', { [THEME_KEY]: 'dark', [SKIN_KEY]: '魔丸' }, 'dark', '魔丸'],
    ['unknown theme and skin', { [THEME_KEY]: 'purple', [SKIN_KEY]: '不存在' }, 'new', DEFAULT_SKIN],
    ['custom skin with address', { [SKIN_KEY]: CUSTOM_SKIN, [CUSTOM_SKIN_URL_KEY]: 'https://x.test/a.png' }, 'new', CUSTOM_SKIN],
    ['custom skin without address', { [SKIN_KEY]: CUSTOM_SKIN }, 'new', DEFAULT_SKIN],
    ['custom skin with blank address', { [SKIN_KEY]: CUSTOM_SKIN, [CUSTOM_SKIN_URL_KEY]: '   ' }, 'new', DEFAULT_SKIN],
  ])('start with %s', (_name, stored, theme, skin) => {
    const store = fresh(stored)
    expect(store.currentTheme).toBe(theme)
    expect(store.currentSkin).toBe(skin)
    expect(root.classList.contains(`theme-${theme}`)).toBe(true)
  })

  it('applying a theme leaves exactly one theme class and sets every colour variable', () => {
    const store = fresh({ [THEME_KEY]: 'yellow' })
    store.switchTheme('dark')
    const classes = [...root.classList].filter((c) => c.startsWith('theme-'))
    expect(classes).toEqual(['theme-dark'])
    const dark = THEMES.find((t) => t.value === 'dark')!
    expect(root.style.getPropertyValue('--ink-main')).toBe(dark.main)
    expect(root.style.getPropertyValue('--ink-sec')).toBe(dark.sec)
    expect(root.style.getPropertyValue('--ink-accent')).toBe(dark.accent)
    expect(root.style.getPropertyValue('--bg-main')).toBe(dark.bg)
    expect(root.style.getPropertyValue('--theme-bg-filter')).toBe(dark.bgFilter)
    expect(root.style.getPropertyValue('--theme-bg-opacity')).toBe('0.2')
    // The component library's variables follow (its dialogs and buttons), and native controls turn dark.
    for (const [name, value] of Object.entries(themeVariables(dark))) expect(root.style.getPropertyValue(name), name).toBe(value)
    expect(root.style.getPropertyValue('color-scheme')).toBe('dark')
    store.switchTheme('green')
    expect(root.style.getPropertyValue('color-scheme')).toBe('light')
    expect(root.style.getPropertyValue('--el-color-primary')).toBe('#2d6a4f')
    store.switchTheme('dark')
    expect(localStorage.getItem(THEME_KEY)).toBe('dark')
    // The next start reads it back.
    expect(fresh({ [THEME_KEY]: localStorage.getItem(THEME_KEY)! }).currentTheme).toBe('dark')
  })

  it('ignores unknown themes and skins with a warning and keeps what was stored', () => {
    const store = fresh({ [THEME_KEY]: 'green', [SKIN_KEY]: '竹影清风' })
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    store.switchTheme('neon')
    store.switchSkin('霓虹')
    expect(warn).toHaveBeenCalledTimes(2)
    expect(store.currentTheme).toBe('green')
    expect(store.currentSkin).toBe('竹影清风')
    expect(localStorage.getItem(THEME_KEY)).toBe('green')
    expect(localStorage.getItem(SKIN_KEY)).toBe('竹影清风')
  })

  it('a custom background is trimmed, stored, and forgotten when a built-in skin is chosen', () => {
    const store = fresh()
    store.setCustomSkin('   ')
    expect(store.currentSkin).toBe(DEFAULT_SKIN)
    expect(localStorage.getItem(CUSTOM_SKIN_URL_KEY)).toBeNull()

    store.setCustomSkin('  https://cdn.test/me.jpg ')
    expect(store.currentSkin).toBe(CUSTOM_SKIN)
    expect(store.currentSkinObj.url).toBe('https://cdn.test/me.jpg')
    expect(store.currentSkinObj.style).toBe('')
    expect(localStorage.getItem(SKIN_KEY)).toBe(CUSTOM_SKIN)
    expect(localStorage.getItem(CUSTOM_SKIN_URL_KEY)).toBe('https://cdn.test/me.jpg')

    // An address the service wrote as a bare upload path is shown on the service origin.
    store.setCustomSkin('/upload/customBackground/a.png')
    expect(store.currentSkinObj.url).toBe(`${location.origin}/upload/customBackground/a.png`)
    expect(localStorage.getItem(CUSTOM_SKIN_URL_KEY)).toBe('/upload/customBackground/a.png')

    store.switchSkin('千里江山')
    expect(store.currentSkin).toBe('千里江山')
    expect(store.currentSkinObj.style).toBe('filter: hue-rotate(180deg) saturate(0.5);')
    expect(localStorage.getItem(CUSTOM_SKIN_URL_KEY)).toBeNull()
    expect(localStorage.getItem(SKIN_KEY)).toBe('千里江山')
  })

  it('has the two skin groups with eight pictures', () => {
    const store = fresh()
    expect(store.skinGroups.map((g) => g.name)).toEqual(['古韵东方', '幻想次元'])
    expect(store.skinGroups.flatMap((g) => g.skins.map((s) => s.file))).toEqual(
      ['bg1.jpg', 'bg2.jpg', 'bg3.jpg', 'bg4.jpg', 'bg5.jpg', 'bg6.jpg', 'bg7.jpg', 'bg8.jpg'],
    )
    expect(store.themes.map((t) => t.label)).toEqual(['无界通透版', '古韵信笺版', '森系护眼版', '暗夜水墨版'])
  })
})
