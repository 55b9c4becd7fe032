import { afterEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { nextTick } from 'vue'
import { useWritingEditorStore } from '../stores/writingEditor'
import { setAudioContextFactory } from './typingSound'
import SelfDestructOverlay from './SelfDestructOverlay.vue'

afterEach(() => {
  vi.useRealTimers()
  setAudioContextFactory(null)
  document.body.innerHTML = ''
})

describe('self-destruct overlay', () => {
  it('in "10s" mode warns after ten quiet seconds; a key press cancels; the explosion types its message and a click undoes it', async () => {
    vi.useFakeTimers()
    setAudioContextFactory(() => null)
    const pinia = createPinia()
    setActivePinia(pinia)
    const store = useWritingEditorStore()
    store.selfDestructMode = '10s'
    const w = mount(SelfDestructOverlay, { global: { plugins: [pinia] }, attachTo: document.body })
    vi.advanceTimersByTime(10_000)
    await nextTick()
    const warning = () => document.querySelector('[data-test="self-destruct-warning"]')
    expect(warning()?.textContent).toContain('系统即将自毁')
    expect(warning()?.textContent).toContain('3')
    expect(warning()?.textContent).toContain('快写点什么！！！')

    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'a' }))
    await nextTick()
    expect(warning()).toBeNull()

    vi.advanceTimersByTime(13_000)
    await nextTick()
    expect(document.querySelector('[data-test="self-destruct-broken"]')).not.toBeNull()
    vi.advanceTimersByTime(150 * 20)
    await nextTick()
    const message = document.querySelector('[data-test="self-destruct-message"]')?.textContent ?? ''
    expect(message.length).toBeGreaterThan(0)

    window.dispatchEvent(new MouseEvent('mousedown'))
    await nextTick()
    expect(document.querySelector('[data-test="self-destruct-broken"]')).toBeNull()

    // Switching the mode off stops the wait.
    store.selfDestructMode = 'off'
    await nextTick()
    vi.advanceTimersByTime(60_000)
    await nextTick()
    expect(warning()).toBeNull()
    w.unmount()
  })
})
