import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import NoticeBell from './NoticeBell.vue'
import { NoticeCenter } from '../notices/noticeCenter'
import { useUserStore } from '../stores/user'
import { resetRequestState } from '../request'
import { sendJson, eventually, startServer, useOrigin, type TestServer } from '../testing/httpServer'

let server: TestServer
let notices: any[]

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
  notices = [
    { id: 2, title: '新功能', content: '拆书上线', type: 2, read: false, link: '', publishTime: '2026-12-15 21:30:00' },
    { id: 1, title: '奖励', content: '签到奖励', type: 1, read: true, link: '', publishTime: 'bad time' },
  ]
  server.route('GET', '/api/notice/info/page', (_req, res) => sendJson(res, { code: 200, data: { list: notices } }))
  server.route('GET', '/api/notice/info/unreadCount', (_req, res) => sendJson(res, { code: 200, data: 150 }))
  server.route('POST', '/api/notice/info/read', (req, res) => {
    notices = notices.map((n) => (n.id === req.json.noticeId ? { ...n, read: true } : n))
    sendJson(res, { code: 200, data: null })
  })
})
afterEach(() => {
  document.body.innerHTML = ''
})

describe('notice bell', () => {
  it('shows 99+ for 150 unread, lists notices, and marks one read on click', async () => {
    const pinia = createPinia()
    setActivePinia(pinia)
    useUserStore().login('tok', 'ref', {})
    // No socket in this test: the keeper gets an address nobody answers and stays quiet.
    const center = new NoticeCenter({ createSocket: () => ({ close() {} }) as unknown as WebSocket })
    const wrapper = mount(NoticeBell, { props: { center }, global: { plugins: [pinia] }, attachTo: document.body })
    await eventually(() => expect(wrapper.find('.mz-notice-badge').text()).toBe('99+'))
    center.state.open = true
    await eventually(() => expect(document.querySelectorAll('[data-test="notice-item"]')).toHaveLength(2))
    const items = document.querySelectorAll<HTMLElement>('[data-test="notice-item"]')
    expect(items[0].textContent).toContain('12-15 21:30')
    expect(items[1].textContent).toContain('bad time')
    expect(items[0].querySelector('.mz-notice-dot')).not.toBeNull()
    expect(items[1].querySelector('.mz-notice-dot')).toBeNull()
    expect(document.body.textContent).toContain('未读 150')
    items[0].click()
    await eventually(() => expect(server.count('/api/notice/info/read')).toBe(1))
    await eventually(() => expect(center.state.open).toBe(false))
    await flushPromises()
    await eventually(() => expect(center.state.list[0].read).toBe(true))
    wrapper.unmount()
  })
})
