import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { createMemoryHistory, createRouter } from 'vue-router'
import FeedbackPage from './FeedbackPage.vue'
import { useUserStore } from '../stores/user'
import { resetRequestState } from '../request'
import { toast } from '../notify'
import { sendJson, eventually, startServer, useOrigin, type TestServer } from '../testing/httpServer'

let server: TestServer
let toasts: { kind: string; text: string }[]
let stored: any[]

beforeAll(async () => {
  server = await startServer()
})
afterAll(async () => {
  await server.close()
})
beforeEach(() => {
  useOrigin(server.origin)
  localStorage.clear()
  server.reset()
  resetRequestState()
  toasts = []
  stored = []
  for (const kind of ['error', 'warning', 'success'] as const) {
    vi.spyOn(toast, kind).mockImplementation((text: string) => {
      toasts.push({ kind, text })
    })
  }
  server.route('POST', '/api/notice/feedback/submit', (req, res) => {
    stored.unshift({ id: stored.length + 1, status: 0, reply: '', createTime: '2026-12-16 10:00:00', ...req.json })
    sendJson(res, { code: 200, data: { id: stored.length } })
  })
  server.route('GET', '/api/notice/feedback/myPage', (req, res) => {
    const page = Number(req.query.get('page'))
    const size = Number(req.query.get('size'))
    sendJson(res, { code: 200, data: { list: stored.slice((page - 1) * size, page * size), pagination: { total: stored.length } } })
  })
})
afterEach(() => {
  vi.restoreAllMocks()
})

async function mountPage(path: string, signedIn: boolean) {
  const pinia = createPinia()
  setActivePinia(pinia)
  if (signedIn) useUserStore().login('tok', 'ref', {})
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/feedback', component: FeedbackPage }] })
  await router.push(path)
  await router.isReady()
  const wrapper = mount(FeedbackPage, { global: { plugins: [pinia, router] } })
  await flushPromises()
  return { wrapper, store: useUserStore() }
}

async function type(wrapper: any, name: string, value: string) {
  const el = wrapper.find(`[data-test="${name}"]`)
  const input = el.element.tagName === 'INPUT' || el.element.tagName === 'TEXTAREA' ? el : el.find('input, textarea')
  await input.setValue(value)
}

describe('feedback page', () => {
  it('lists the context from the address and sends it with the report', async () => {
    const { wrapper } = await mountPage('/feedback?platform=qidian&rankType=月票&siteCode=&from=rank', true)
    expect(wrapper.find('[data-test="feedback-context"]').text()).toContain('平台qidian')
    expect(wrapper.find('[data-test="feedback-context"]').text()).toContain('fromrank')
    expect(wrapper.find('[data-test="feedback-context"]').text()).not.toContain('站点编码')
    await eventually(() => expect(wrapper.text()).toContain('暂无反馈记录'))

    await wrapper.find('[data-test="feedback-submit"]').trigger('click')
    expect(toasts).toEqual([{ kind: 'warning', text: '请输入问题标题' }])
    await type(wrapper, 'feedback-title', '  榜单打不开 ')
    await wrapper.find('[data-test="feedback-submit"]').trigger('click')
    expect(toasts.at(-1)).toEqual({ kind: 'warning', text: '请输入问题描述' })
    expect(server.count('/api/notice/feedback/submit')).toBe(0)

    await type(wrapper, 'feedback-description', '点击后空白')
    await type(wrapper, 'feedback-contact', 'qq 123')
    expect(wrapper.find('[data-test="feedback-preview"]').text()).toBe(
      '问题标题：榜单打不开\n联系方式：qq 123\n问题描述：\n点击后空白\n\n上下文信息：\n- 平台：qidian\n- 榜单类型：月票\n- from：rank',
    )
    await wrapper.find('[data-test="feedback-submit"]').trigger('click')
    await eventually(() => expect(wrapper.find('[data-test="feedback-list"]').exists()).toBe(true))
    const sent = server.requests.find((r) => r.path === '/api/notice/feedback/submit')!
    expect(sent.json).toEqual({
      title: '榜单打不开',
      contact: 'qq 123',
      description: '点击后空白',
      contextInfo: [
        { label: '平台', value: 'qidian' },
        { label: '榜单类型', value: '月票' },
        { label: 'from', value: 'rank' },
      ],
      source: 'web',
    })
    expect(toasts.at(-1)).toEqual({ kind: 'success', text: '反馈已提交' })
    expect(wrapper.find('[data-test="feedback-list"]').text()).toContain('待处理')
    expect(wrapper.find('[data-test="feedback-list"]').text()).toContain('联系方式：qq 123')
    wrapper.unmount()
  })

  it('asks a signed-out author to sign in and keeps what was typed', async () => {
    const { wrapper, store } = await mountPage('/feedback?keyword=剑', false)
    expect(wrapper.text()).toContain('登录后可查看我的反馈')
    await type(wrapper, 'feedback-title', '问题')
    await type(wrapper, 'feedback-description', '描述')
    await wrapper.find('[data-test="feedback-submit"]').trigger('click')
    expect(toasts).toEqual([{ kind: 'warning', text: '请先登录后再提交反馈' }])
    expect(store.showLoginModal).toBe(true)
    expect(store.redirectPath).toBe('/feedback?keyword=剑')
    expect(server.requests).toHaveLength(0)
    expect(wrapper.find('[data-test="feedback-preview"]').text()).toContain('问题标题：问题')
    store.login('tok', 'ref', {})
    await eventually(() => expect(server.count('/api/notice/feedback/myPage')).toBe(1))
    wrapper.unmount()
  })
})
