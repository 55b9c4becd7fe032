// The editor's frame follows its width: a compact toolbar and status bar below 1180 pixels, a
// tight status bar below 760, and rows that drop their labels (icons only) when they do not fit.
// Sizes are read once per animation frame, whatever number of changes asked for it.
import { onBeforeUnmount, onMounted, reactive, watch, type Ref } from 'vue'

export const COMPACT_WIDTH = 1180
export const TIGHT_WIDTH = 760
/** The toolbar keeps its labels only while they leave at least this much room. */
export const TOOLBAR_MIN_FREE = 8

export function frameWidthStyle(editorWidth: number): { compact: boolean; tight: boolean } {
  return { compact: editorWidth < COMPACT_WIDTH, tight: editorWidth < TIGHT_WIDTH }
}

/** The width a row of items needs side by side: their widths and the gaps between them. */
export function rowWidth(itemWidths: number[], gap: number): number {
  const shown = itemWidths.filter((w) => w > 0)
  if (!shown.length) return 0
  return shown.reduce((sum, w) => sum + w, 0) + gap * (shown.length - 1)
}

/** The toolbar shows icons only when its labelled buttons would leave less than 8 pixels free. */
export function toolbarIconsOnly(available: number, labelledWidth: number): boolean {
  return available - labelledWidth < TOOLBAR_MIN_FREE
}

/** The status bar shows icons only when its labelled items do not fit. */
export function statusIconsOnly(available: number, labelledWidth: number): boolean {
  return labelledWidth > available
}

interface RowMeasure {
  available: number
  content: number
}

function measureRow(el: HTMLElement): RowMeasure {
  const style = getComputedStyle(el)
  const padding = (parseFloat(style.paddingLeft) || 0) + (parseFloat(style.paddingRight) || 0)
  const gap = parseFloat(style.columnGap) || 0
  const widths: number[] = []
  // Margins are left out: an automatic margin that pushes an item to the end fills free room.
  for (const child of Array.from(el.children)) widths.push((child as HTMLElement).getBoundingClientRect().width)
  return { available: el.clientWidth - padding, content: rowWidth(widths, gap) }
}

export interface FrameState {
  compact: boolean
  tight: boolean
  toolbarIcons: boolean
  statusIcons: boolean
}

type ElementRef = Ref<HTMLElement | { $el?: unknown } | null | undefined>

function element(r: ElementRef): HTMLElement | null {
  const v = r.value
  if (!v) return null
  if (typeof HTMLElement !== 'undefined' && v instanceof HTMLElement) return v
  return '$el' in v && v.$el instanceof HTMLElement ? v.$el : null
}

export function useResponsiveFrame(root: ElementRef, toolbar: ElementRef, status: ElementRef): FrameState {
  const state = reactive<FrameState>({ compact: false, tight: false, toolbarIcons: false, statusIcons: false })
  // The labelled widths, known only while the labels show; used to decide when they fit again.
  let toolbarLabelled = 0
  let statusLabelled = 0
  let frame = 0
  let resize: ResizeObserver | null = null
  let mutation: MutationObserver | null = null
  const observed = new Set<Element>()

  function schedule() {
    if (frame || typeof requestAnimationFrame === 'undefined') return
    frame = requestAnimationFrame(() => {
      frame = 0
      measure()
    })
  }

  function measure() {
    const rootEl = element(root)
    if (!rootEl) return
    const { compact, tight } = frameWidthStyle(rootEl.clientWidth)
    const styleChanged = compact !== state.compact || tight !== state.tight
    state.compact = compact
    state.tight = tight
    // Paddings follow the compact style: measure the rows once it applies.
    if (styleChanged) return schedule()
    const bar = element(toolbar)
    if (bar) {
      const m = measureRow(bar)
      if (!state.toolbarIcons) toolbarLabelled = m.content
      const icons = toolbarIconsOnly(m.available, toolbarLabelled)
      if (icons !== state.toolbarIcons) {
        state.toolbarIcons = icons
        if (!icons) schedule()
      }
    }
    const foot = element(status)
    if (foot) {
      const m = measureRow(foot)
      if (!state.statusIcons) statusLabelled = m.content
      const icons = statusIconsOnly(m.available, statusLabelled)
      if (icons !== state.statusIcons) {
        state.statusIcons = icons
        if (!icons) schedule()
      }
    }
  }

  function observe() {
    if (!resize) return
    for (const r of [root, toolbar, status]) {
      const el = element(r)
      if (!el || observed.has(el)) continue
      observed.add(el)
      resize.observe(el)
      // Items of a row that appear, vanish or change their text change the room it needs. (Not
      // the root: the chapter body inside it changes with every keystroke.)
      if (r !== root) mutation?.observe(el, { childList: true, subtree: true, characterData: true })
    }
    schedule()
  }

  onMounted(() => {
    if (typeof ResizeObserver !== 'undefined') resize = new ResizeObserver(schedule)
    if (typeof MutationObserver !== 'undefined') mutation = new MutationObserver(schedule)
    observe()
  })
  watch([() => element(root), () => element(toolbar), () => element(status)], observe, { flush: 'post' })
  onBeforeUnmount(() => {
    resize?.disconnect()
    mutation?.disconnect()
    observed.clear()
    if (frame && typeof cancelAnimationFrame !== 'undefined') cancelAnimationFrame(frame)
    frame = 0
  })
  return state
}
