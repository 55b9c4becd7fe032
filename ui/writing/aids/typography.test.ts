import { describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { createApp } from 'vue'
import { persistPlugin } from '@/core/persist'
import { DEFAULT_FONT_FAMILY, useWritingEditorStore } from '../stores/writingEditor'
import { lineHeightFrom, rulerBackground, titleFontSize, typographyOf } from './typography'

describe('typography of the store settings', () => {
  it('takes valid settings as they are', () => {
    expect(
      typographyOf({
        fontFamily: 'KaiTi, serif',
        fontBold: true,
        fontColor: 'rgba(10, 20, 30, 0.5)',
        fontSize: 20,
        fontLineHeight: 2.2,
        contentWidth: 75,
        isParagraphGap: false,
        rulerStyle: 'dashed',
      }),
    ).toEqual({
      fontFamily: 'KaiTi, serif',
      fontWeight: 700,
      color: 'rgba(10, 20, 30, 0.5)',
      fontSize: 20,
      lineHeightFactor: 2.2,
      contentWidth: 75,
      paragraphGap: false,
      ruler: 'dashed',
    })
  })

  it.each([
    ['below the ranges', { fontSize: 4, fontLineHeight: 0.5, contentWidth: 10 }, { fontSize: 12, lineHeightFactor: 1.4, contentWidth: 30 }],
    ['above the ranges', { fontSize: 99, fontLineHeight: 9, contentWidth: 400 }, { fontSize: 28, lineHeightFactor: 3, contentWidth: 100 }],
    ['not numbers', { fontSize: '18', fontLineHeight: NaN, contentWidth: null }, { fontSize: 16, lineHeightFactor: 1.8, contentWidth: 60 }],
    ['blank font and colour, unknown ruler', { fontFamily: '  ', fontColor: '', rulerStyle: 'wavy' }, { fontFamily: DEFAULT_FONT_FAMILY, color: null, ruler: 'none' }],
    ['bold only when true', { fontBold: 'yes' }, { fontWeight: 400 }],
  ])('clamps and defaults values %s', (_name, input, expected) => {
    expect(typographyOf(input)).toMatchObject(expected)
  })

  it.each([
    [12, 18],
    [16, 24],
    [17, 26],
    [28, 42],
  ])('title line of font size %i is %i pixels', (size, title) => {
    expect(titleFontSize(size)).toBe(title)
  })
})

describe('measured line height', () => {
  it.each([
    ['half the two-line probe', 57.6, 1, 16, 1.8, 29],
    ['rounded to device pixels', 57.6, 2, 16, 1.8, 29],
    ['rounded to device pixels at 1.5', 50, 1.5, 14, 1.8, 25.333333333333332],
    ['at least one pixel', 0.4, 1, 16, 1.8, 1],
    ['probe failed: size × factor', null, 1, 20, 2, 40],
    ['probe gave nothing: size × factor', 0, 1, 16, 1.8, 28.8],
    ['probe failed, bad inputs: the defaults', null, 1, undefined, 'x', 28.8],
    ['probe failed, product not positive', null, 1, 0, 1.8, 28],
    ['bad device pixel ratio counts as 1', 41, 0, 16, 1.8, 21],
  ])('%s', (_name, probe, dpr, size, factor, expected) => {
    expect(lineHeightFrom(probe as number | null, dpr as number, size, factor)).toBeCloseTo(expected as number, 6)
  })
})

describe('writing grid', () => {
  it('draws nothing for "none" and one line per line height, offset by half a line, otherwise', () => {
    expect(rulerBackground('none', 30)).toEqual({})
    const solid = rulerBackground('solid', 30)
    expect(solid.backgroundSize).toBe('100% 30px')
    expect(solid.backgroundPosition).toBe('0 15px')
    const dashed = rulerBackground('dashed', 30)
    expect(dashed.backgroundSize).toBe('8px 30px')
    expect(dashed.backgroundPosition).toBe('0 15px')
    expect(String(dashed.backgroundImage)).toContain('svg')
  })
})

describe('resetting the preferences', () => {
  it('restores every preference, keeps panel widths, tools and the active chapter, and persists the defaults', () => {
    localStorage.clear()
    const app = createApp({})
    const pinia = createPinia()
    pinia.use(persistPlugin)
    app.use(pinia)
    setActivePinia(pinia)
    const store = useWritingEditorStore()
    const defaults = { ...store.$state }
    store.$patch({
      fontFamily: 'SimSun, Songti SC, serif',
      fontBold: true,
      fontColor: '#ff0000',
      fontSize: 24,
      fontLineHeight: 2.5,
      contentWidth: 90,
      isParagraphGap: false,
      rulerStyle: 'solid',
      entityHighlightEnabled: false,
      typingSound: 'drop',
      typingEffect: 'fire',
      selfDestructMode: '1m',
      mobilePreviewWidth: 400,
      mobilePreviewScreenType: 'flat',
      sidebarWidth: 420,
      rightPanelWidth: 500,
      rightPanelActiveTool: 'outline',
      outlineTreeWidth: 200,
    })
    store.setActiveChapter(7, '第七章')
    store.resetPreferences()
    const kept = { sidebarWidth: 420, rightPanelWidth: 500, rightPanelActiveTool: 'outline', outlineTreeWidth: 200, activeChapterId: 7, activeChapterTitle: '第七章' }
    expect(store.$state).toMatchObject({ ...defaults, ...kept })
    expect(store.fontFamily).toBe(DEFAULT_FONT_FAMILY)
    const saved = JSON.parse(localStorage.getItem('mz-writing-editor') ?? '{}')
    expect(saved).toMatchObject({ fontSize: 16, fontBold: false, typingSound: 'typewriter', sidebarWidth: 420 })
    expect(saved).not.toHaveProperty('activeChapterId')
  })
})
