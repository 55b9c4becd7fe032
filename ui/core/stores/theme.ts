// Theme (colour scheme) and skin (background picture) of the interface, kept in local storage.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { rewriteUploadUrl } from '@/core/upload'
import { skinPictureUrl } from '../siteConfig'
import { isDarkInks, themeVariables } from '../themeTokens'

export type ThemeValue = 'new' | 'yellow' | 'green' | 'dark'

export interface ThemeRow {
  value: ThemeValue
  label: string
  icon: string
  main: string
  sec: string
  accent: string
  bg: string
  bgFilter: string
  bgOpacity: number
}

export const THEMES: readonly ThemeRow[] = [
  { value: 'new', label: '无界通透版', icon: 'Sunny', main: '#1c1917', sec: '#78716c', accent: '#92400e', bg: '#fafaf9', bgFilter: 'grayscale(100%) contrast(110%)', bgOpacity: 0.12 },
  { value: 'yellow', label: '古韵信笺版', icon: 'Reading', main: '#3e2723', sec: '#8d6e63', accent: '#8b4513', bg: '#fdf8f0', bgFilter: 'sepia(0.6) saturate(0.8) contrast(0.95) brightness(1.05)', bgOpacity: 0.15 },
  { value: 'green', label: '森系护眼版', icon: 'Cherry', main: '#1b4332', sec: '#52796f', accent: '#2d6a4f', bg: '#f1faee', bgFilter: 'sepia(0.3) hue-rotate(80deg) saturate(0.5) contrast(0.95)', bgOpacity: 0.12 },
  { value: 'dark', label: '暗夜水墨版', icon: 'Moon', main: '#e7e5e4', sec: '#a8a29e', accent: '#ca8a04', bg: '#1c1917', bgFilter: 'grayscale(100%) brightness(60%) contrast(130%)', bgOpacity: 0.2 },
]

export const DEFAULT_THEME: ThemeValue = 'new'

export interface Skin {
  name: string
  file: string
  url: string
  /** A CSS declaration such as "filter: sepia(0.3);", or empty. */
  style: string
}

export interface SkinGroup {
  name: string
  skins: Skin[]
}

const skin = (name: string, file: string, style = ''): Skin => ({ name, file, url: skinPictureUrl(file), style })

export const SKIN_GROUPS: readonly SkinGroup[] = [
  {
    name: '古韵东方',
    skins: [
      skin('水墨云烟', 'bg1.jpg'),
      skin('竹影清风', 'bg2.jpg', 'filter: sepia(0.3);'),
      skin('千里江山', 'bg3.jpg', 'filter: hue-rotate(180deg) saturate(0.5);'),
      skin('龙腾墨海', 'bg4.jpg', 'filter: grayscale(1);'),
      skin('龙战于林', 'bg5.jpg', 'filter: grayscale(1);'),
    ],
  },
  {
    name: '幻想次元',
    skins: [skin('决战都市', 'bg6.jpg'), skin('落樱拔刀', 'bg7.jpg'), skin('魔丸', 'bg8.jpg')],
  },
]

export const DEFAULT_SKIN = SKIN_GROUPS[0].skins[0].name
export const CUSTOM_SKIN = '__custom__'
export const CUSTOM_SKIN_LABEL = '自定义背景'

export const THEME_KEY = 'mz-theme'
export const SKIN_KEY = 'mz-skin'
export const CUSTOM_SKIN_URL_KEY = 'mz-custom-skin-url'

const ALL_SKINS: Skin[] = SKIN_GROUPS.flatMap((g) => g.skins)

function findTheme(value: unknown): ThemeRow | undefined {
  return THEMES.find((t) => t.value === value)
}
function findSkin(name: unknown): Skin | undefined {
  return ALL_SKINS.find((s) => s.name === name)
}

function storageGet(key: string): string | null {
  try {
    return localStorage.getItem(key)
  } catch {
    return null
  }
}
function storageSet(key: string, value: string): void {
  try {
    localStorage.setItem(key, value)
  } catch (err) {
    console.warn('[theme] could not store', key, err)
  }
}
function storageRemove(key: string): void {
  try {
    localStorage.removeItem(key)
  } catch {
    /* storage unavailable: nothing to forget */
  }
}

/**
 * Puts the theme's class and colour variables on the document's root element: the four inks (the
 * secondary one as dark as body text needs), the surfaces and states derived from them, and the
 * component library's variables, so that every dialog, menu, toast and input follows the theme.
 */
export function applyTheme(row: ThemeRow, root: HTMLElement = document.documentElement): void {
  for (const t of THEMES) root.classList.remove(`theme-${t.value}`)
  root.classList.add(`theme-${row.value}`)
  for (const [name, value] of Object.entries(themeVariables(row))) root.style.setProperty(name, value)
  root.style.setProperty('--theme-bg-filter', row.bgFilter)
  root.style.setProperty('--theme-bg-opacity', String(row.bgOpacity))
  // Scroll bars, native controls and the caret follow a dark page too.
  root.style.setProperty('color-scheme', isDarkInks(row) ? 'dark' : 'light')
}

export const useThemeStore = defineStore('theme', () => {
  const currentTheme = ref<ThemeValue>(DEFAULT_THEME)
  const currentSkin = ref<string>(DEFAULT_SKIN)
  const customSkinUrl = ref<string>('')

  const themes = THEMES
  const skinGroups = SKIN_GROUPS
  const themeConfig = computed<ThemeRow>(() => findTheme(currentTheme.value) ?? THEMES[0])
  const currentSkinObj = computed<Skin>(() => {
    if (currentSkin.value === CUSTOM_SKIN && customSkinUrl.value) {
      // Stored as the service answered; shown on the service origin (desktop pages live elsewhere).
      return { name: CUSTOM_SKIN, file: '', url: rewriteUploadUrl(customSkinUrl.value), style: '' }
    }
    return findSkin(currentSkin.value) ?? ALL_SKINS[0]
  })

  function initTheme(): void {
    const storedTheme = findTheme(storageGet(THEME_KEY))
    currentTheme.value = storedTheme ? storedTheme.value : DEFAULT_THEME
    const storedSkin = storageGet(SKIN_KEY)
    const storedUrl = (storageGet(CUSTOM_SKIN_URL_KEY) ?? '').trim()
    if (storedSkin === CUSTOM_SKIN && storedUrl) {
      currentSkin.value = CUSTOM_SKIN
      customSkinUrl.value = storedUrl
    } else {
      currentSkin.value = findSkin(storedSkin)?.name ?? DEFAULT_SKIN
      customSkinUrl.value = ''
    }
    applyTheme(themeConfig.value)
  }

  function switchTheme(value: string): void {
    const row = findTheme(value)
    if (!row) {
      console.warn('[theme] unknown theme ignored:', value)
      return
    }
    currentTheme.value = row.value
    storageSet(THEME_KEY, row.value)
    applyTheme(row)
  }

  function switchSkin(name: string): void {
    const found = findSkin(name)
    if (!found) {
      console.warn('[theme] unknown skin ignored:', name)
      return
    }
    currentSkin.value = found.name
    customSkinUrl.value = ''
    storageRemove(CUSTOM_SKIN_URL_KEY)
    storageSet(SKIN_KEY, found.name)
  }

  function setCustomSkin(url: string): void {
    const trimmed = typeof url === 'string' ? url.trim() : ''
    if (!trimmed) return
    currentSkin.value = CUSTOM_SKIN
    customSkinUrl.value = trimmed
    storageSet(SKIN_KEY, CUSTOM_SKIN)
    storageSet(CUSTOM_SKIN_URL_KEY, trimmed)
  }

  return {
    currentTheme,
    currentSkin,
    customSkinUrl,
    themes,
    skinGroups,
    themeConfig,
    currentSkinObj,
    initTheme,
    switchTheme,
    switchSkin,
    setCustomSkin,
  }
})
