// The character and setting panels against a scripted service on loopback: selecting another
// item sends what was typed for the one before (only the changed fields), a failed save keeps the
// edit and sends it at the next flush, and moving a setting to "未分组" sends groupId null.
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import ElementPlus from 'element-plus'
import { createPinia, setActivePinia } from 'pinia'
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { resetRequestState } from '@/core/request'
import { toast } from '@/core/notify'
import { useUserStore } from '@/core/stores/user'
import { sendJson, startServer, useOrigin, type TestServer } from '@/core/testing/httpServer'
import CharacterPanel from './CharacterPanel.vue'
import SettingPanel from './SettingPanel.vue'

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
  useUserStore().login('tok', 'ref', {})
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
  vi.restoreAllMocks()
})

const character = (id: number, name: string) => ({
  id, bookId: 9, groupId: 1, name, role: 0, gender: 0, age: '', appearance: `${name}的外貌`, personality: '', background: '', ability: '', tags: [], sortNo: id,
})
const bodies = (path: string) => server.requests.filter((r) => r.path === `/api/writing/${path}`).map((r) => r.json)
const until = async (fn: () => boolean) => {
  for (let i = 0; i < 100 && !fn(); i += 1) await new Promise((r) => setTimeout(r, 10))
  expect(fn()).toBe(true)
}

describe('character panel', () => {
  beforeEach(() => {
    server.route('GET', '/api/writing/character_group/characterGroupBook', (_q, res) => sendJson(res, { code: 200, data: [{ id: 1, bookId: 9, title: '主角团', sortNo: 1 }] }))
    server.route('POST', '/api/writing/character/characterPage', (_q, res) =>
      sendJson(res, { code: 200, data: { list: [character(1, '林墨'), character(2, '苏青')], pagination: { page: 1, size: 500, total: 2 } } }),
    )
  })

  it('selecting another character sends only the typed field of the one before; a failure stays pending and goes out at the next flush', async () => {
    let failNext = true
    server.route('POST', '/api/writing/character/characterUpdate', (_q, res) => {
      if (failNext) {
        failNext = false
        return sendJson(res, { code: 500, msg: '服务繁忙' })
      }
      sendJson(res, { code: 200, data: null })
    })
    const warn = vi.spyOn(toast, 'warning').mockImplementation(() => undefined)
    vi.spyOn(console, 'warn').mockImplementation(() => undefined)
    wrapper = mount(CharacterPanel, { props: { bookId: '9' }, global: { plugins: [ElementPlus] }, attachTo: document.body })
    await until(() => wrapper!.findAll('[data-test="bible-item"]').length === 2)
    const personality = () => wrapper!.find('[data-test="character-personality"]')
    await personality().setValue('外冷内热')

    await wrapper.findAll('[data-test="bible-item"]')[1].trigger('click')
    await until(() => bodies('character/characterUpdate').length === 1)
    expect(bodies('character/characterUpdate')[0]).toEqual({ id: 1, personality: '外冷内热' })
    await until(() => warn.mock.calls.length === 1)

    // The second character is shown; the first one's edit is still pending and flushes on close.
    expect((wrapper.find('[data-test="character-name"]').element as HTMLInputElement).value).toBe('苏青')
    await wrapper.find('[data-test="panel-close"]').trigger('click')
    await until(() => bodies('character/characterUpdate').length === 2)
    expect(bodies('character/characterUpdate')[1]).toEqual({ id: 1, personality: '外冷内热' })
    await until(() => wrapper!.emitted('close')?.length === 1)
    expect(wrapper.emitted('lore-updated')?.length).toBe(1)
    expect(warn).toHaveBeenCalledTimes(1)
  })
})

describe('settings panel', () => {
  it('moving a setting to 未分组 sends groupId null and keeps it selected', async () => {
    let grouped = true
    const setting = { id: 5, bookId: 9, name: '青云宗', type: 1, detail: '<p>山门</p>', sortNo: 1 }
    server.route('GET', '/api/writing/world_setting/worldSettingTree', (_q, res) =>
      sendJson(res, {
        code: 200,
        data: grouped
          ? [{ id: 2, bookId: 9, title: '门派', sortNo: 1, children: [{ ...setting, groupId: 2 }] }]
          : [
              { id: 2, bookId: 9, title: '门派', sortNo: 1, children: [] },
              { id: null, bookId: 9, title: '未分组', sortNo: 2, isVirtual: true, children: [{ ...setting, groupId: null }] },
            ],
      }),
    )
    server.route('POST', '/api/writing/world_setting/worldSettingUpdate', (req, res) => {
      if (req.json.groupId === null) grouped = false
      sendJson(res, { code: 200, data: null })
    })
    wrapper = mount(SettingPanel, { props: { bookId: '9' }, global: { plugins: [ElementPlus] }, attachTo: document.body })
    await until(() => wrapper!.findAll('[data-test="bible-item"]').length === 1)
    await flushPromises()
    const vm = wrapper.findComponent({ name: 'ElSelect' })
    expect(vm.exists()).toBe(true)
    // The group select is the second select of the detail area.
    const selects = wrapper.findAllComponents({ name: 'ElSelect' })
    selects[1].vm.$emit('change', 'ungrouped')
    await until(() => bodies('world_setting/worldSettingUpdate').length === 1)
    expect(bodies('world_setting/worldSettingUpdate')[0]).toEqual({ id: 5, groupId: null })
    await until(() => wrapper!.find('[data-folder="virtual-ungrouped"] [data-test="bible-item"]').exists())
    expect(wrapper.find('[data-test="bible-item"].is-selected').attributes('data-id')).toBe('5')
    expect(wrapper.emitted('lore-updated')?.length).toBe(1)
  })
})
