import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, defineStore, setActivePinia } from 'pinia'
import { createApp, nextTick } from 'vue'
import { persistPlugin } from './persist'

const useFilter = defineStore('mz-test-filter', {
  state: () => ({ platform: 'all', page: 1, transient: 'x' }),
  persist: { paths: ['platform', 'page'] },
})
const usePlain = defineStore('mz-test-plain', { state: () => ({ n: 0 }) })

function freshPinia() {
  const pinia = createPinia()
  pinia.use(persistPlugin)
  // Plugins take effect once the container is installed in an application, as at start-up.
  createApp({ render: () => null }).use(pinia)
  setActivePinia(pinia)
}

describe('store persistence', () => {
  beforeEach(() => {
    localStorage.clear()
    freshPinia()
  })

  it('writes the declared fields on every change and reads them back on the next start', async () => {
    const s = useFilter()
    s.platform = 'qidian'
    s.transient = 'not kept'
    await nextTick()
    expect(JSON.parse(localStorage.getItem('mz-test-filter')!)).toEqual({ platform: 'qidian', page: 1 })
    freshPinia()
    const again = useFilter()
    expect(again.platform).toBe('qidian')
    expect(again.transient).toBe('x')
  })

  it('a damaged entry leaves the defaults and is replaced on the next change', async () => {
    localStorage.setItem('mz-test-filter', '{not json')
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const s = useFilter()
    expect(s.platform).toBe('all')
    s.page = 3
    await nextTick()
    expect(JSON.parse(localStorage.getItem('mz-test-filter')!)).toEqual({ platform: 'all', page: 3 })
  })

  it('a change to a field that is not kept does not rewrite the entry', async () => {
    const s = useFilter()
    s.page = 2
    await nextTick()
    const setItem = vi.spyOn(localStorage, 'setItem')
    for (let i = 0; i < 5; i += 1) s.transient = `live ${i}`
    await nextTick()
    expect(setItem).not.toHaveBeenCalled()
    s.page = 4
    await nextTick()
    expect(setItem).toHaveBeenCalledTimes(1)
    expect(JSON.parse(localStorage.getItem('mz-test-filter')!)).toEqual({ platform: 'all', page: 4 })
    setItem.mockRestore()
  })

  it('stores without the declaration are not written', async () => {
    const s = usePlain()
    s.n = 5
    await nextTick()
    expect(localStorage.getItem('mz-test-plain')).toBeNull()
  })
})
