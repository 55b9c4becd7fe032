// The shelf's dialogs against a scripted service on loopback: each opening shows the book it was
// opened for, and a save sends what the form holds.
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import ElementPlus from 'element-plus'
import { createPinia, setActivePinia } from 'pinia'
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { resetRequestState } from '@/core/request'
import { toast } from '@/core/notify'
import { useUserStore } from '@/core/stores/user'
import type { Book, BookGroup } from '@/core/api/types'
import { sendJson, startServer, useOrigin, type TestServer } from '@/core/testing/httpServer'
import BookEditorDialog from './BookEditorDialog.vue'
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
  vi.spyOn(toast, 'success').mockImplementation(() => undefined)
  server.route('POST', '/api/writing/book/bookUpdate', (req, res) => sendJson(res, { code: 200, data: { id: req.json.id } }))
  server.route('POST', '/api/writing/book/bookAdd', (_req, res) => sendJson(res, { code: 200, data: { id: 77 } }))
  useUserStore().login('tok', 'ref', {})
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
  vi.restoreAllMocks()
})

const GROUPS: BookGroup[] = [{ id: 3, title: '连载' }]
function book(over: Partial<Book>): Book {
  return {
    id: 5, title: '山海行', platform: '番茄', perspective: 'first', audience: 'female', category: '仙侠修真',
    groupId: 3, tags: ['群像'], intro: '简介', coverUrl: '', status: 0, createTime: '', updateTime: '',
    wordCount: 10, chapterCount: 1, ...over,
  }
}

function mountDialog<P extends object>(component: object, props: P) {
  wrapper = mount(component, { props: { visible: false, ...props }, global: { plugins: [ElementPlus] }, attachTo: document.body })
  return wrapper
}
const button = (text: string) =>
  [...document.body.querySelectorAll<HTMLButtonElement>('.el-dialog button')].find((b) => b.textContent!.trim() === text)!
const bodies = (path: string) => server.requests.filter((r) => r.path === `/api/writing/book/${path}`).map((r) => r.json)

describe('book editor dialog', () => {
  it('fills the form from the book on each opening and saves an edit (group as id, none as null)', async () => {
    const w = mountDialog(BookEditorDialog, { book: book({}), groups: GROUPS })
    await w.setProps({ visible: true })
    await flushPromises()
    const title = document.body.querySelector<HTMLInputElement>('[data-test="book-title-input"] input, input[data-test="book-title-input"]')!
    expect(title.value).toBe('山海行')
    title.value = '山海行（修订）'
    title.dispatchEvent(new Event('input'))
    button('落笔').click()
    await flushPromises()
    await vi.waitFor(() => expect(w.emitted('saved')).toEqual([[null]]))
    expect(bodies('bookUpdate')[0]).toMatchObject({ id: 5, title: '山海行（修订）', platform: '番茄', groupId: '3', tags: ['群像'] })

    // Opened again for another book: that book's values, not the edit of the last one.
    await w.setProps({ visible: false })
    await w.setProps({ book: book({ id: 6, title: '北境', groupId: null }), visible: true })
    await flushPromises()
    expect(title.value).toBe('北境')
    button('落笔').click()
    await vi.waitFor(() => expect(bodies('bookUpdate')).toHaveLength(2))
    expect(bodies('bookUpdate')[1]).toMatchObject({ id: 6, title: '北境', groupId: null })
  })

  it('a new book starts from the defaults, is refused without a title, and reports the created id', async () => {
    const warning = vi.spyOn(toast, 'warning').mockImplementation(() => undefined)
    const w = mountDialog(BookEditorDialog, { book: null, groups: GROUPS })
    await w.setProps({ visible: true })
    await flushPromises()
    button('落笔').click()
    await flushPromises()
    expect(warning).toHaveBeenCalledWith('请输入作品名称')
    expect(bodies('bookAdd')).toHaveLength(0)

    const title = document.body.querySelector<HTMLInputElement>('[data-test="book-title-input"] input, input[data-test="book-title-input"]')!
    title.value = '新书'
    title.dispatchEvent(new Event('input'))
    button('落笔').click()
    await vi.waitFor(() => expect(w.emitted('saved')).toEqual([[77]]))
    const sent = bodies('bookAdd')[0]
    expect(sent).toMatchObject({ title: '新书', platform: '起点', perspective: 'third', audience: 'male', groupId: null, tags: ['系统', '腹黑'] })
    expect(sent).not.toHaveProperty('id')
  })
})

describe('move group dialog', () => {
  it.each([
    ['a known group', 3, '3'],
    ['no group', null, null],
    ['a group that no longer exists', 9, null],
  ])('a book in %s is moved from that choice', async (_name, groupId, expected) => {
    const w = mountDialog(MoveGroupDialog, { book: book({ groupId }), groups: GROUPS })
    await w.setProps({ visible: true })
    await flushPromises()
    button('确认移动').click()
    await vi.waitFor(() => expect(w.emitted('moved')).toHaveLength(1))
    expect(bodies('bookUpdate')).toEqual([{ id: 5, groupId: expected }])
  })
})
