// The shelf page when the session ends: nothing more is requested, and every dialog closes and
// forgets the book or group it was opened for.
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import ElementPlus from 'element-plus'
import { createPinia, setActivePinia } from 'pinia'
import { createMemoryHistory, createRouter } from 'vue-router'
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest'
import { resetRequestState } from '@/core/request'
import { useUserStore } from '@/core/stores/user'
import { eventually, sendJson, startServer, useOrigin, type TestServer } from '@/core/testing/httpServer'
import MyBooksPage from '../pages/MyBooksPage.vue'
import BookExportDialog from './BookExportDialog.vue'
import GroupNameDialog from './GroupNameDialog.vue'
import MoveGroupDialog from './MoveGroupDialog.vue'

let server: TestServer
let wrapper: VueWrapper | null = null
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
  const book = { id: 5, title: '山海行', groupId: 3, tags: [], intro: '', coverUrl: '', wordCount: 0, updateTime: '' }
  server.route('POST', '/api/writing/book/bookList', (_req, res) => sendJson(res, { code: 200, data: [book] }))
  server.route('GET', '/api/writing/book_group/bookGroupList', (_req, res) => sendJson(res, { code: 200, data: [{ id: 3, title: '连载' }] }))
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
})

describe('the shelf when the session ends', () => {
  it('requests nothing for the search text it clears and resets every dialog and its subject', async () => {
    useUserStore().login('tok', 'ref', {})
    const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:any(.*)', component: { template: '<div />' } }] })
    await router.push('/myBooks')
    wrapper = mount(MyBooksPage, { global: { plugins: [ElementPlus, router] }, attachTo: document.body })
    await eventually(() => expect(wrapper!.findAll('[data-test="book-card"]').length).toBe(1))

    // A search typed, a group being named, a book being moved and one being exported.
    await wrapper.get('input[data-test="shelf-search"]').setValue('山海')
    await wrapper.findAll('button.mz-tab').find((b) => b.text() === '新建分组')!.trigger('click')
    const menu = wrapper.findComponent({ name: 'ElDropdown' })
    menu.vm.$emit('command', 'move')
    menu.vm.$emit('command', 'export')
    await flushPromises()
    expect(wrapper.getComponent(GroupNameDialog).props('visible')).toBe(true)
    expect(wrapper.getComponent(MoveGroupDialog).props('book')).toMatchObject({ id: 5 })
    expect(wrapper.getComponent(BookExportDialog).props('book')).toMatchObject({ id: 5 })

    const before = server.requests.length
    useUserStore().logout()
    await flushPromises()
    // Longer than the search's 300 ms pause.
    await new Promise((resolve) => setTimeout(resolve, 400))
    await flushPromises()
    expect(server.requests.slice(before).map((r) => r.path)).toEqual([])
    expect(wrapper.get<HTMLInputElement>('input[data-test="shelf-search"]').element.value).toBe('')
    expect(wrapper.findAll('[data-test="book-card"]')).toHaveLength(0)
    expect(wrapper.getComponent(GroupNameDialog).props()).toMatchObject({ visible: false, group: null })
    expect(wrapper.getComponent(MoveGroupDialog).props()).toMatchObject({ visible: false, book: null })
    expect(wrapper.getComponent(BookExportDialog).props()).toMatchObject({ visible: false, book: null })
  })
})
