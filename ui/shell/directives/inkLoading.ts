// v-ink-loading: lays a loading mask with the ink-dot indicator over an element.
// Value: true/false, or { show, text }.
import type { Directive, DirectiveBinding } from 'vue'

export type InkLoadingValue = boolean | { show?: boolean; text?: string } | null | undefined

interface MaskState {
  mask: HTMLElement
  textEl: HTMLElement
  madeRelative: boolean
}

const states = new WeakMap<HTMLElement, MaskState>()

export function readInkLoading(value: InkLoadingValue): { show: boolean; text: string } {
  if (value && typeof value === 'object') return { show: !!value.show, text: value.text ? String(value.text) : '' }
  return { show: !!value, text: '' }
}

/** The ink-dot indicator, shared with the request layer's full-screen mask. */
export function createInkSpinner(size = 60): HTMLElement {
  const spinner = document.createElement('div')
  spinner.className = 'mz-ink-spinner'
  spinner.style.width = `${size}px`
  spinner.style.height = `${size}px`
  for (let i = 0; i < 3; i++) {
    const dot = document.createElement('span')
    dot.className = 'mz-ink-dot'
    spinner.appendChild(dot)
  }
  return spinner
}

function ensureMask(el: HTMLElement): MaskState {
  let state = states.get(el)
  if (state) return state
  const mask = document.createElement('div')
  mask.className = 'mz-ink-loading-mask'
  mask.appendChild(createInkSpinner(60))
  const textEl = document.createElement('div')
  textEl.className = 'mz-ink-loading-text'
  mask.appendChild(textEl)
  state = { mask, textEl, madeRelative: false }
  states.set(el, state)
  return state
}

function apply(el: HTMLElement, value: InkLoadingValue): void {
  const { show, text } = readInkLoading(value)
  const existing = states.get(el)
  if (!show) {
    if (existing) existing.mask.remove()
    return
  }
  const state = ensureMask(el)
  const style = getComputedStyle(el)
  if (!style.position || style.position === 'static') {
    el.style.position = 'relative'
    state.madeRelative = true
  }
  state.mask.style.borderRadius = style.borderRadius || ''
  state.textEl.textContent = text
  state.textEl.style.display = text ? '' : 'none'
  if (state.mask.parentNode !== el) el.appendChild(state.mask)
}

export const inkLoading: Directive<HTMLElement, InkLoadingValue> = {
  mounted(el, binding: DirectiveBinding<InkLoadingValue>) {
    apply(el, binding.value)
  },
  updated(el, binding) {
    apply(el, binding.value)
  },
  beforeUnmount(el) {
    const state = states.get(el)
    if (state) {
      state.mask.remove()
      if (state.madeRelative) el.style.position = ''
      states.delete(el)
    }
  },
}
