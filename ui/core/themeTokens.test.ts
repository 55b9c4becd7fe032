import { describe, expect, it } from 'vitest'
import { THEMES } from './stores/theme'
import { LIBRARY_DEFAULT_COLOURS, TEXT_CONTRAST, contrast, luminance, mix, parseHex, readable, themeVariables } from './themeTokens'

const KINDS = ['primary', 'success', 'warning', 'danger', 'error', 'info']
const LEVELS = ['', '-light-3', '-light-5', '-light-7', '-light-8', '-light-9', '-dark-2']

describe('colour helpers', () => {
  it.each([
    ['#fff', [255, 255, 255]],
    ['#1C1917', [28, 25, 23]],
    [' ca8a04 ', [202, 138, 4]],
  ])('reads %s', (hex, rgb) => expect(parseHex(hex)).toEqual(rgb))

  it.each(['', '#12', 'red', '#12345g', 'rgb(1,2,3)'])('refuses %j', (bad) => expect(() => parseHex(bad)).toThrow(/not a hex colour/))

  it('mixes and measures as the contrast rule defines it', () => {
    expect(mix('#000000', '#ffffff', 0.5)).toBe('#808080')
    expect(contrast('#000000', '#ffffff')).toBeCloseTo(21, 5)
    expect(contrast('#777777', '#777777')).toBe(1)
    // The usual reference pair: #767676 on white is just above 4.5:1.
    expect(contrast('#767676', '#ffffff')).toBeGreaterThan(4.5)
    expect(contrast('#777777', '#ffffff')).toBeLessThan(4.5)
  })

  it('a readable colour stays when it reads and moves only as far as it must', () => {
    expect(readable('#1c1917', ['#fafaf9'], 4.5, '#000000')).toBe('#1c1917')
    const moved = readable('#8d6e63', ['#fdf8f0'], 4.5, '#3e2723')
    expect(moved).not.toBe('#8d6e63')
    expect(contrast(moved, '#fdf8f0')).toBeGreaterThanOrEqual(4.5)
    expect(contrast(moved, '#fdf8f0')).toBeLessThan(4.9)
    // Nothing can reach 21:1 on grey: the target itself comes back.
    expect(readable('#888888', ['#808080'], 21, '#000000')).toBe('#000000')
  })
})

describe('theme variables', () => {
  it.each(THEMES.map((t) => [t.value, t] as const))('%s: the inks as given, every library colour set from them', (_name, theme) => {
    const v = themeVariables(theme)
    expect([v['--ink-main'], v['--ink-accent'], v['--bg-main'], v['--el-color-primary']]).toEqual([theme.main, theme.accent, theme.bg, theme.accent])
    for (const kind of KINDS) {
      for (const level of LEVELS) {
        const value = v[`--el-color-${kind}${level}`]
        expect(value, `${kind}${level}`).toMatch(/^#[0-9a-f]{6}$/)
        expect(LIBRARY_DEFAULT_COLOURS, `${kind}${level}`).not.toContain(value)
      }
      expect(v[`--el-color-${kind}-rgb`]).toBe(parseHex(v[`--el-color-${kind}`]).join(', '))
    }
    for (const name of ['--el-bg-color', '--el-bg-color-overlay', '--el-fill-color-blank', '--el-text-color-primary', '--el-border-color', '--el-color-white']) {
      expect(v[name], name).toBeTruthy()
    }
  })

  it.each(THEMES.map((t) => [t.value, t] as const))('%s: every text colour reads on every surface it is drawn on', (_name, theme) => {
    const v = themeVariables(theme)
    const grounds = [v['--bg-main'], v['--mz-surface'], v['--mz-fill']]
    for (const text of ['--ink-main', '--ink-sec', '--ink-accent', '--el-text-color-primary', '--el-text-color-regular', '--el-text-color-secondary', '--el-text-color-placeholder']) {
      for (const ground of grounds) expect(contrast(v[text], ground), `${text} on ${ground}`).toBeGreaterThanOrEqual(TEXT_CONTRAST)
    }
    // The chosen chip, toggle or menu row: accent text on the accent's tint.
    expect(contrast(v['--ink-accent'], v['--mz-accent-soft']), 'accent on its tint').toBeGreaterThanOrEqual(TEXT_CONTRAST)
    expect(v['--mz-accent-soft']).not.toBe(v['--mz-surface'])
    for (const kind of KINDS) {
      const c = v[`--el-color-${kind}`]
      // Filled buttons and dark tags: the on-colour text on the colour and on its hover shade.
      expect(contrast(v['--el-color-white'], c), `on ${kind}`).toBeGreaterThanOrEqual(TEXT_CONTRAST)
      expect(contrast(v['--el-color-white'], v[`--el-color-${kind}-dark-2`]), `on ${kind} hover`).toBeGreaterThanOrEqual(TEXT_CONTRAST)
      // Light tags, plain buttons and toasts: the colour as text on its own tint.
      expect(contrast(c, v[`--el-color-${kind}-light-9`]), `${kind} on its tint`).toBeGreaterThanOrEqual(TEXT_CONTRAST)
    }
  })

  it('the secondary ink moves only where the given one does not read', () => {
    const byName = Object.fromEntries(THEMES.map((t) => [t.value, themeVariables(t)['--ink-sec']]))
    // 暗夜水墨版's grey already reads on its dark page; 古韵信笺版's brown did not (4.4:1).
    expect(byName.dark).toBe('#a8a29e')
    const yellow = THEMES.find((t) => t.value === 'yellow')!
    expect(contrast(yellow.sec, yellow.bg)).toBeLessThan(TEXT_CONTRAST)
    expect(byName.yellow).not.toBe(yellow.sec)
  })

  it('the dark theme draws dark surfaces with light text; the light ones the reverse', () => {
    for (const theme of THEMES) {
      const v = themeVariables(theme)
      const dark = theme.value === 'dark'
      for (const surface of ['--el-bg-color', '--el-bg-color-overlay', '--el-fill-color-blank', '--mz-surface']) {
        expect(luminance(v[surface]) < 0.1, `${theme.value} ${surface}`).toBe(dark)
      }
      expect(luminance(v['--el-text-color-primary']) > 0.5, theme.value).toBe(dark)
    }
  })
})
