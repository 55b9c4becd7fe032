import { describe, expect, it } from 'vitest'
import { defineComponent, h, nextTick, ref, withDirectives } from 'vue'
import { mount } from '@vue/test-utils'
import { inkLoading, type InkLoadingValue } from './inkLoading'

function host(initial: InkLoadingValue, style = '') {
  const value = ref<InkLoadingValue>(initial)
  const shown = ref(true)
  const Comp = defineComponent({
    setup: () => () =>
      shown.value ? withDirectives(h('div', { class: 'box', style }, 'content'), [[inkLoading, value.value]]) : h('span'),
  })
  const wrapper = mount(Comp, { attachTo: document.body })
  const box = () => wrapper.element as HTMLElement
  const mask = () => box().querySelector?.('.mz-ink-loading-mask') as HTMLElement | null
  return { value, shown, wrapper, box, mask }
}

describe('v-ink-loading', () => {
  it('shows, updates its text and hides with the value', async () => {
    const t = host(false)
    expect(t.mask()).toBeNull()
    t.value.value = { show: true, text: '保存中' }
    await nextTick()
    expect(t.mask()).not.toBeNull()
    expect(t.mask()!.querySelector('.mz-ink-spinner')!.getAttribute('style')).toContain('60px')
    expect(t.mask()!.querySelector('.mz-ink-loading-text')!.textContent).toBe('保存中')
    t.value.value = { show: true, text: '仍在保存' }
    await nextTick()
    expect(t.box().querySelectorAll('.mz-ink-loading-mask')).toHaveLength(1)
    expect(t.mask()!.querySelector('.mz-ink-loading-text')!.textContent).toBe('仍在保存')
    t.value.value = false
    await nextTick()
    expect(t.mask()).toBeNull()
    t.wrapper.unmount()
  })

  it('positions a static element and copies its corner rounding', async () => {
    const t = host(true, 'border-radius: 12px')
    await nextTick()
    expect(t.box().style.position).toBe('relative')
    expect(t.mask()!.style.borderRadius).toBe('12px')
    t.wrapper.unmount()
  })

  it('leaves an already positioned element alone', async () => {
    const t = host(true, 'position: absolute')
    await nextTick()
    expect(t.box().style.position).toBe('absolute')
    t.wrapper.unmount()
  })

  it('takes the mask away with the element', async () => {
    const t = host(true)
    await nextTick()
    const mask = t.mask()!
    t.shown.value = false
    await nextTick()
    expect(mask.isConnected).toBe(false)
    expect(document.querySelector('.mz-ink-loading-mask')).toBeNull()
    t.wrapper.unmount()
  })
})
