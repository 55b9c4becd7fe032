// The colours every surface of the interface is drawn with, derived from a theme's four inks.
// The program's own styles use the `--ink-*`, `--bg-main` and `--mz-*` variables; the component
// library's colour, text, border and fill variables are set from the same inks here, once for
// every theme, so that none of the library's own colours (its blue, its green, its white dialogs)
// shows through. Text colours are checked against the surfaces they sit on and darkened (or, in
// the dark theme, lightened) just enough to read at the 4.5:1 contrast of body text.

export interface ThemeInks {
  main: string
  sec: string
  accent: string
  bg: string
}

type Rgb = [number, number, number]

/** Contrast that body text keeps against every surface it is drawn on. */
export const TEXT_CONTRAST = 4.5

export function parseHex(hex: string): Rgb {
  const m = /^#?([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(hex.trim())
  if (!m) throw new Error(`not a hex colour: ${hex}`)
  const h = m[1].length === 3 ? [...m[1]].map((c) => c + c).join('') : m[1]
  return [0, 2, 4].map((i) => parseInt(h.slice(i, i + 2), 16)) as Rgb
}

export function toHex(rgb: Rgb): string {
  return `#${rgb.map((v) => Math.round(Math.min(255, Math.max(0, v))).toString(16).padStart(2, '0')).join('')}`
}

/** `weight` of `a` and the rest of `b`, channel by channel (as CSS color-mix in srgb). */
export function mix(a: string, b: string, weight: number): string {
  const x = parseHex(a)
  const y = parseHex(b)
  return toHex([0, 1, 2].map((i) => x[i] * weight + y[i] * (1 - weight)) as Rgb)
}

export function luminance(hex: string): number {
  const lin = parseHex(hex).map((v) => {
    const c = v / 255
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4
  })
  return 0.2126 * lin[0] + 0.7152 * lin[1] + 0.0722 * lin[2]
}

/** WCAG contrast ratio of two colours (1 to 21). */
export function contrast(a: string, b: string): number {
  const x = luminance(a)
  const y = luminance(b)
  return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05)
}

/**
 * `fg` moved towards `toward` in small steps until it reaches `min` contrast against every one of
 * `backgrounds`; `fg` itself when it already does.
 */
export function readable(fg: string, backgrounds: string[], min: number, toward: string): string {
  for (let step = 0; step <= 50; step += 1) {
    const candidate = step === 0 ? fg : mix(toward, fg, step / 50)
    if (backgrounds.every((bg) => contrast(candidate, bg) >= min)) return toHex(parseHex(candidate))
  }
  return toHex(parseHex(toward))
}

export function isDarkInks(inks: ThemeInks): boolean {
  return luminance(inks.bg) < 0.2
}

// Hues of the states the program reports (done, needs attention, failed), tuned per theme below.
const STATE_HUES = {
  light: { success: '#3b7a57', warning: '#a15c07', danger: '#b3261e' },
  dark: { success: '#7fbf95', warning: '#e0a84a', danger: '#ef8a7c' },
}

// The component library's colour kinds and the levels it derives from each.
const KINDS = ['primary', 'success', 'warning', 'danger', 'error', 'info'] as const
const LIGHT_LEVELS = [3, 5, 7, 8, 9] as const

/** Every CSS variable a theme sets on the document's root element. */
export function themeVariables(inks: ThemeInks): Record<string, string> {
  const dark = isDarkInks(inks)
  const { main, accent, bg } = inks
  // Raised surfaces (dialogs, menus, cards, inputs): a touch lighter than the page in light themes,
  // a touch of ink over the page in the dark one.
  const surface = dark ? mix(main, bg, 0.06) : mix('#ffffff', bg, 0.6)
  const fill = mix(main, surface, dark ? 0.04 : 0.05)
  const fillStrong = mix(main, surface, 0.1)
  // Text on a filled control: white where it reads, else the page colour (the dark theme's gold).
  const onAccent = contrast('#ffffff', accent) >= TEXT_CONTRAST ? '#ffffff' : contrast(bg, accent) >= contrast(main, accent) ? bg : main
  const textGrounds = [bg, surface, fill]
  const sec = readable(inks.sec, textGrounds, TEXT_CONTRAST, main)
  const regular = readable(mix(main, sec, 0.6), textGrounds, TEXT_CONTRAST, main)

  // Tints (light tags, plain buttons, toasts) lean towards the page: white-ish in light themes,
  // the page's own dark in the dark one, so that a colour's text keeps reading on its own tint.
  const tintBase = dark ? bg : surface
  const hues = dark ? STATE_HUES.dark : STATE_HUES.light
  // A state colour reads as text on its own tint and carries the on-accent text when filled.
  const stateColour = (hue: string) => {
    let c = hue
    for (let i = 0; i < 50; i += 1) {
      const tint = mix(c, tintBase, 0.1)
      if ([tint, bg, surface].every((g) => contrast(c, g) >= TEXT_CONTRAST) && contrast(onAccent, c) >= TEXT_CONTRAST) break
      c = mix(main, c, 0.06)
    }
    return c
  }
  const success = stateColour(hues.success)
  const warning = stateColour(hues.warning)
  const danger = stateColour(hues.danger)
  const base: Record<(typeof KINDS)[number], string> = { primary: accent, success, warning, danger, error: danger, info: stateColour(sec) }

  // The chosen entry's tint (chips, toggles, menu rows): the accent as text must still read on it.
  let accentSoft = mix(accent, surface, 0.12)
  for (let weight = 0.11; weight > 0 && contrast(accent, accentSoft) < TEXT_CONTRAST; weight -= 0.01) accentSoft = mix(accent, surface, weight)

  const vars: Record<string, string> = {
    '--ink-main': main,
    '--ink-sec': sec,
    '--ink-accent': accent,
    '--bg-main': bg,
    '--mz-surface': surface,
    '--mz-fill': fill,
    '--mz-fill-strong': fillStrong,
    '--mz-line': mix(main, surface, dark ? 0.2 : 0.14),
    '--mz-line-strong': mix(main, surface, dark ? 0.32 : 0.26),
    '--mz-on-accent': onAccent,
    '--mz-accent-soft': accentSoft,
    '--mz-success': success,
    '--mz-warning': warning,
    '--mz-danger': danger,
    '--mz-mark': mix(warning, surface, dark ? 0.35 : 0.25),
    '--mz-selection': mix(accent, surface, dark ? 0.4 : 0.25),
    '--mz-shadow': dark ? 'rgba(0, 0, 0, 0.45)' : 'rgba(28, 25, 23, 0.08)',
    '--mz-backdrop': dark ? 'rgba(0, 0, 0, 0.6)' : 'rgba(28, 25, 23, 0.45)',
  }

  for (const kind of KINDS) {
    const c = base[kind]
    vars[`--el-color-${kind}`] = c
    for (const level of LIGHT_LEVELS) vars[`--el-color-${kind}-light-${level}`] = mix(tintBase, c, level / 10)
    // The stronger shade (hover and press of filled buttons): further from the page.
    vars[`--el-color-${kind}-dark-2`] = mix(main, c, 0.2)
    vars[`--el-color-${kind}-rgb`] = parseHex(c).join(', ')
  }

  Object.assign(vars, {
    '--el-color-white': onAccent,
    '--el-color-black': dark ? '#000000' : main,
    '--el-bg-color': surface,
    '--el-bg-color-page': bg,
    '--el-bg-color-overlay': surface,
    '--el-text-color-primary': main,
    '--el-text-color-regular': regular,
    '--el-text-color-secondary': sec,
    '--el-text-color-placeholder': sec,
    '--el-text-color-disabled': mix(sec, surface, 0.55),
    '--el-border-color': mix(main, surface, dark ? 0.22 : 0.16),
    '--el-border-color-light': mix(main, surface, dark ? 0.18 : 0.12),
    '--el-border-color-lighter': mix(main, surface, dark ? 0.14 : 0.09),
    '--el-border-color-extra-light': mix(main, surface, dark ? 0.1 : 0.06),
    '--el-border-color-dark': mix(main, surface, dark ? 0.26 : 0.19),
    '--el-border-color-darker': mix(main, surface, dark ? 0.3 : 0.22),
    '--el-fill-color': fill,
    '--el-fill-color-light': mix(main, surface, 0.035),
    '--el-fill-color-lighter': mix(main, surface, 0.02),
    '--el-fill-color-extra-light': mix(main, surface, 0.01),
    '--el-fill-color-dark': mix(main, surface, 0.07),
    '--el-fill-color-darker': fillStrong,
    '--el-fill-color-blank': surface,
    '--el-mask-color': dark ? 'rgba(28, 25, 23, 0.85)' : 'rgba(255, 255, 255, 0.85)',
    '--el-mask-color-extra-light': dark ? 'rgba(28, 25, 23, 0.3)' : 'rgba(255, 255, 255, 0.3)',
    '--el-overlay-color-lighter': dark ? 'rgba(0, 0, 0, 0.6)' : 'rgba(28, 25, 23, 0.45)',
    '--el-box-shadow': dark ? '0 12px 32px 4px rgba(0, 0, 0, 0.36), 0 8px 20px rgba(0, 0, 0, 0.72)' : '0 12px 32px 4px rgba(28, 25, 23, 0.04), 0 8px 20px rgba(28, 25, 23, 0.08)',
    '--el-box-shadow-light': dark ? '0 0 12px rgba(0, 0, 0, 0.72)' : '0 0 12px rgba(28, 25, 23, 0.12)',
    '--el-box-shadow-lighter': dark ? '0 0 6px rgba(0, 0, 0, 0.72)' : '0 0 6px rgba(28, 25, 23, 0.12)',
  })
  return vars
}

/** The component library's own primary and success colours, which no theme may leave showing. */
export const LIBRARY_DEFAULT_COLOURS: readonly string[] = [
  '#409eff', '#79bbff', '#a0cfff', '#c6e2ff', '#d9ecff', '#ecf5ff', '#337ecc',
  '#67c23a', '#95d475', '#b3e19d', '#d1edc4', '#e1f3d8', '#f0f9eb', '#529b2e',
  // The same levels as the library's dark mode derives them.
  '#3375b9', '#2a598a', '#213d5b', '#1d3043', '#18222b', '#66b1ff',
  '#4e8e2f', '#3e6b27', '#2d481f', '#25371c', '#1c2518', '#85ce61',
]
