import { afterEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { defineComponent, h, nextTick } from 'vue'
import { useFullscreen } from './fullscreen'

// A page that shows the button label as the writing page does.
const Page = defineComponent({
  setup() {
    const fs = useFullscreen()
    return () => h('button', { onClick: fs.toggle }, fs.active.value ? '退出全屏' : '全屏')
  },
})

function fakeFullscreen(enabled: boolean) {
  let element: Element | null = null
  const change = () => document.dispatchEvent(new Event('fullscreenchange'))
  Object.defineProperty(document, 'fullscreenEnabled', { configurable: true, get: () => enabled })
  Object.defineProperty(document, 'fullscreenElement', { configurable: true, get: () => element })
  const request = vi.fn(async () => {
    element = document.documentElement
    change()
  })
  const exit = vi.fn(async () => {
    element = null
    change()
  })
  ;(document.documentElement as any).requestFullscreen = request
  ;(document as any).exitFullscreen = exit
  return {
    request,
    exit,
    // The system leaves full screen by itself (Escape, F11).
    systemLeave: () => {
      element = null
      change()
    },
  }
}

afterEach(() => {
  vi.restoreAllMocks()
  delete (document as any).fullscreenEnabled
  delete (document as any).fullscreenElement
  delete (document as any).exitFullscreen
  delete (document.documentElement as any).requestFullscreen
  document.body.innerHTML = ''
})

describe('full screen', () => {
  it('toggles, follows the system leaving full screen, and leaves when the page goes', async () => {
    const fs = fakeFullscreen(true)
    const w = mount(Page, { attachTo: document.body })
    expect(w.text()).toBe('全屏')
    await w.get('button').trigger('click')
    await nextTick()
    expect(fs.request).toHaveBeenCalledTimes(1)
    expect(w.text()).toBe('退出全屏')
    fs.systemLeave()
    await nextTick()
    expect(w.text()).toBe('全屏')
    await w.get('button').trigger('click')
    await nextTick()
    w.unmount()
    expect(fs.exit).toHaveBeenCalledTimes(1)
  })

  it('without support warns "当前浏览器不支持全屏"', async () => {
    const fs = fakeFullscreen(false)
    const w = mount(Page, { attachTo: document.body })
    await w.get('button').trigger('click')
    await vi.waitFor(() => expect(document.body.textContent).toContain('当前浏览器不支持全屏'))
    expect(fs.request).not.toHaveBeenCalled()
    expect(w.text()).toBe('全屏')
    w.unmount()
  })
})
