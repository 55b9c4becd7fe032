// Typography of the chapter page: the body's font, weight, colour, size, measured line height,
// width, paragraph gap and writing grid, and the title line, all from the writing-editor store.
import { computed, onBeforeUnmount, onMounted, ref, watch, type CSSProperties } from 'vue'
import { DEFAULT_FONT_FAMILY } from '../stores/writingEditor'

export const FONT_SIZE_RANGE = [12, 28] as const
export const LINE_HEIGHT_RANGE = [1.4, 3.0] as const
export const CONTENT_WIDTH_RANGE = [30, 100] as const

export const FONT_CHOICES = [
  { label: '默认', value: DEFAULT_FONT_FAMILY },
  { label: '楷体', value: 'KaiTi, STKaiti, KaiTi_GB2312, serif' },
  { label: '宋体', value: 'SimSun, Songti SC, serif' },
  { label: '黑体', value: 'SimHei, Source Han Sans SC, Microsoft YaHei, sans-serif' },
  { label: 'Arial', value: 'Arial, Helvetica, sans-serif' },
  { label: 'Times', value: 'Times New Roman, Times, serif' },
] as const

export type RulerStyle = 'none' | 'solid' | 'dashed'

export interface TypographyInput {
  fontFamily?: unknown
  fontBold?: unknown
  fontColor?: unknown
  fontSize?: unknown
  fontLineHeight?: unknown
  contentWidth?: unknown
  isParagraphGap?: unknown
  rulerStyle?: unknown
}

export interface Typography {
  fontFamily: string
  fontWeight: 400 | 700
  color: string | null
  fontSize: number
  lineHeightFactor: number
  contentWidth: number
  paragraphGap: boolean
  ruler: RulerStyle
}

const finite = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null)

export function clampTo(v: unknown, [lo, hi]: readonly [number, number], dflt: number): number {
  const n = finite(v) ?? dflt
  return Math.min(hi, Math.max(lo, n))
}

/** The store's settings made safe to draw with: unknown values fall back to the defaults. */
export function typographyOf(input: TypographyInput): Typography {
  const family = typeof input.fontFamily === 'string' && input.fontFamily.trim() ? input.fontFamily : DEFAULT_FONT_FAMILY
  const color = typeof input.fontColor === 'string' && input.fontColor.trim() ? input.fontColor : null
  const ruler = input.rulerStyle === 'solid' || input.rulerStyle === 'dashed' ? input.rulerStyle : 'none'
  return {
    fontFamily: family,
    fontWeight: input.fontBold === true ? 700 : 400,
    color,
    fontSize: Math.round(clampTo(input.fontSize, FONT_SIZE_RANGE, 16)),
    lineHeightFactor: Math.round(clampTo(input.fontLineHeight, LINE_HEIGHT_RANGE, 1.8) * 10) / 10,
    contentWidth: Math.round(clampTo(input.contentWidth, CONTENT_WIDTH_RANGE, 60)),
    paragraphGap: input.isParagraphGap !== false,
    ruler,
  }
}

export const titleFontSize = (fontSize: number) => Math.round(fontSize * 1.5)

/**
 * One line's height in CSS pixels: half the height of a two-line probe, rounded to device pixels
 * (at least 1); when the probe gives nothing usable, font size × factor (28 if that is not positive).
 */
export function lineHeightFrom(probeHeight: number | null, devicePixelRatio: number, fontSize: unknown, factor: unknown): number {
  const dpr = finite(devicePixelRatio) && devicePixelRatio > 0 ? devicePixelRatio : 1
  if (probeHeight !== null && Number.isFinite(probeHeight) && probeHeight > 0) {
    return Math.max(1, Math.round((probeHeight / 2) * dpr) / dpr)
  }
  const product = (finite(fontSize) ?? 16) * (finite(factor) ?? 1.8)
  return product > 0 ? product : 28
}

const RULER_COLOR = 'rgba(128, 128, 128, 0.28)'

/** The writing grid: one line per line height, offset by half a line. */
export function rulerBackground(style: RulerStyle, lineHeight: number): CSSProperties {
  if (style === 'none') return {}
  const h = `${lineHeight}px`
  if (style === 'solid') {
    return {
      backgroundImage: `linear-gradient(to bottom, transparent calc(${h} - 1px), ${RULER_COLOR} calc(${h} - 1px))`,
      backgroundSize: `100% ${h}`,
      backgroundPosition: `0 ${lineHeight / 2}px`,
    }
  }
  // A tile 8 pixels wide and one line high whose lower edge is half drawn: a dashed line.
  const svg =
    `<svg xmlns='http://www.w3.org/2000/svg' width='8' height='${lineHeight}'>` +
    `<line x1='0' y1='${lineHeight - 0.5}' x2='4' y2='${lineHeight - 0.5}' stroke='${RULER_COLOR}' stroke-width='1'/></svg>`
  return {
    backgroundImage: `url("data:image/svg+xml,${encodeURIComponent(svg)}")`,
    backgroundSize: `8px ${h}`,
    backgroundPosition: `0 ${lineHeight / 2}px`,
  }
}

/** Measures a line with a hidden two-line probe of the given typography; null when it cannot. */
export function measureProbe(t: Typography): number | null {
  if (typeof document === 'undefined' || !document.body) return null
  const probe = document.createElement('div')
  probe.setAttribute('aria-hidden', 'true')
  probe.style.cssText =
    'position:absolute;left:-10000px;top:0;visibility:hidden;pointer-events:none;white-space:pre;padding:0;margin:0;border:0;'
  probe.style.fontFamily = t.fontFamily
  probe.style.fontWeight = String(t.fontWeight)
  probe.style.fontSize = `${t.fontSize}px`
  probe.style.lineHeight = String(t.lineHeightFactor)
  probe.textContent = '墨\n栈'
  document.body.appendChild(probe)
  try {
    const h = probe.getBoundingClientRect().height
    return Number.isFinite(h) && h > 0 ? h : null
  } catch {
    return null
  } finally {
    probe.remove()
  }
}

/** Styles of the page, the title line and the body, re-measured whenever the font changes. */
export function useTypography(source: () => TypographyInput) {
  const typo = computed(() => typographyOf(source()))
  const lineHeight = ref(lineHeightFrom(null, 1, typo.value.fontSize, typo.value.lineHeightFactor))

  function measure() {
    const t = typo.value
    lineHeight.value = lineHeightFrom(measureProbe(t), window.devicePixelRatio, t.fontSize, t.lineHeightFactor)
  }

  watch(() => {
    const t = typo.value
    return `${t.fontFamily}|${t.fontWeight}|${t.fontSize}|${t.lineHeightFactor}`
  }, measure)

  // Not every web view has the font loading interface.
  const fonts = typeof document !== 'undefined' ? (document as { fonts?: FontFaceSet }).fonts : undefined
  let alive = true
  const onFonts = () => {
    if (alive) measure()
  }
  onMounted(() => {
    measure()
    fonts?.ready?.then(onFonts, () => undefined)
    fonts?.addEventListener?.('loadingdone', onFonts)
  })
  onBeforeUnmount(() => {
    alive = false
    fonts?.removeEventListener?.('loadingdone', onFonts)
  })

  const pageStyle = computed<CSSProperties>(() => {
    const t = typo.value
    return {
      fontFamily: t.fontFamily,
      color: t.color ?? 'var(--ink-main, inherit)',
      width: `${t.contentWidth}%`,
      '--mz-line-height': `${lineHeight.value}px`,
    } as CSSProperties
  })
  const titleStyle = computed<CSSProperties>(() => ({ fontSize: `${titleFontSize(typo.value.fontSize)}px` }))
  const bodyStyle = computed<CSSProperties>(() => {
    const t = typo.value
    return {
      fontWeight: t.fontWeight,
      fontSize: `${t.fontSize}px`,
      lineHeight: `${lineHeight.value}px`,
      ...rulerBackground(t.ruler, lineHeight.value),
    }
  })
  return { typography: typo, lineHeight, pageStyle, titleStyle, bodyStyle, measure }
}
