import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { defineComponent, h, nextTick, ref } from 'vue'
import { mount } from '@vue/test-utils'
import { resetRequestState } from '@/core/request'
import { useUserStore } from '@/core/stores/user'
import { eventually, sendJson, startServer, useOrigin, type TestServer } from '@/core/testing/httpServer'
import { usePlanTracking } from './planTracking'
import { useWritingPlanStore } from './writingPlan'

let server: TestServer

beforeAll(async () => {
  server = await startServer()
})
afterAll(async () => {
  await server.close()
})
beforeEach(() => {
  useOrigin(server.origin)
  localStorage.clear()
  setActivePinia(createPinia())
  server.reset()
  resetRequestState()
  server.route('GET', '/api/writing/plan/summary', (_req, res) => sendJson(res, { code: 200, data: { targetWords: 500, todayWords: 0 } }))
  server.route('POST', '/api/writing/plan/report', (_req, res) => sendJson(res, { code: 200 }))
  useUserStore().login('tok', 'ref', {})
})
afterEach(() => {
  vi.restoreAllMocks()
})

const reports = () => server.requests.filter((r) => r.path === '/api/writing/plan/report').map((r) => r.json)

function mountPage(bookId: ReturnType<typeof ref<string>>) {
  const Page = defineComponent({
    setup() {
      usePlanTracking(() => bookId.value!)
      return () => h('div')
    },
  })
  return mount(Page)
}

async function typed(n: number) {
  const plan = useWritingPlanStore()
  plan.notifyTyping()
  plan.addWords(n)
}

describe('the plan on the writing page', () => {
  it('sends pending statistics when the window blurs, before it unloads and when a snapshot is asked for', async () => {
    const bookId = ref('5')
    const wrapper = mountPage(bookId)
    const plan = useWritingPlanStore()
    await eventually(() => expect(plan.targetWords).toBe(500))
    const cases: [EventTarget, string][] = [
      [window, 'blur'],
      [window, 'beforeunload'],
      [window, 'mz-writing-local-snapshot-request'],
    ]
    for (const [i, [target, name]] of cases.entries()) {
      await typed(i + 1)
      target.dispatchEvent(new Event(name))
      await eventually(() => expect(reports()).toHaveLength(i + 1))
      expect(reports()[i]).toMatchObject({ words: i + 1, bookId: 5 })
    }
    expect(plan.isPageActive).toBe(false)
    window.dispatchEvent(new Event('focus'))
    expect(plan.isPageActive).toBe(true)
    wrapper.unmount()
  })

  it('restarts for another book, sending what belongs to the first one, and tears down on leaving', async () => {
    const bookId = ref('5')
    const wrapper = mountPage(bookId)
    const plan = useWritingPlanStore()
    await eventually(() => expect(server.count('/api/writing/plan/summary')).toBe(1))
    await typed(4)
    bookId.value = '6'
    await nextTick()
    await eventually(() => expect(reports()).toEqual([expect.objectContaining({ words: 4, bookId: 5 })]))
    await eventually(() => expect(server.count('/api/writing/plan/summary')).toBe(2))
    expect(plan.bookId).toBe('6')
    expect(plan.sessionWords).toBe(0)
    await typed(2)
    plan.togglePanel(true)
    wrapper.unmount()
    await eventually(() => expect(reports()).toHaveLength(2))
    expect(reports()[1]).toMatchObject({ words: 2, bookId: 6 })
    expect(plan.timersRunning()).toBe(false)
    expect(plan.planPanelVisible).toBe(false)
  })
})
