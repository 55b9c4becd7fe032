import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import ElementPlus from 'element-plus'
import { IDBFactory } from 'fake-indexeddb'
import { createPinia, setActivePinia } from 'pinia'
import { getChapterStore, resetChapterStoreForTests } from '@/local'
import { useWritingEditorStore } from '../stores/writingEditor'
import WritingSettingsTab from './WritingSettingsTab.vue'

// The tab runs on the browser back end of the chapter store (IndexedDB).
describe('settings tab 写作', () => {
  beforeEach(() => {
    vi.stubGlobal('indexedDB', new IDBFactory())
    resetChapterStoreForTests()
    setActivePinia(createPinia())
  })
  afterEach(() => {
    vi.unstubAllGlobals()
    resetChapterStoreForTests()
    document.body.innerHTML = ''
  })

  async function mountTab() {
    const pinia = createPinia()
    setActivePinia(pinia)
    const wrapper = mount(WritingSettingsTab, { global: { plugins: [ElementPlus, pinia] }, attachTo: document.body })
    await flushPromises()
    return wrapper
  }

  it('lists the choices in order with the note', async () => {
    const w = await mountTab()
    const labels = (attr: string) => w.findAll(`[${attr}]`).map((e) => e.text())
    expect(labels('data-sound')).toEqual(['静音', '清脆', '水滴', '打字机'])
    expect(labels('data-effect')).toEqual(['无', '泼墨', '涟漪', '云烟', '烈焰', '鼓励'])
    expect(labels('data-self-destruct')).toEqual(['关', '10秒', '20秒', '1分', '5分'])
    expect(w.text()).toContain('打字提示音、视觉特效和自爆模式只保存在本机。')
    expect(w.text()).toContain('正文里自动标出已收录的角色名和设定名。')
  })

  it('writes sound, effect and self-destruct mode to the editor store and the local settings, keeping the others', async () => {
    await getChapterStore().setLocalWritingSettings({ backupRetention: 7, syncMode: 'local_only' })
    const w = await mountTab()
    const store = useWritingEditorStore()
    const pick = async (sel: string) => {
      await w.get(`${sel} input`).setValue(true)
      await flushPromises()
    }
    await pick('[data-sound="drop"]')
    await pick('[data-effect="fire"]')
    await pick('[data-self-destruct="1m"]')
    expect(store.$state).toMatchObject({ typingSound: 'drop', typingEffect: 'fire', selfDestructMode: '1m' })
    await vi.waitFor(async () =>
      expect(await getChapterStore().getLocalWritingSettings()).toMatchObject({
        typingSound: 'drop',
        typingEffect: 'fire',
        selfDestructMode: '1m',
        backupRetention: 7,
        syncMode: 'local_only',
      }),
    )
    // Highlighting lives in the editor store only.
    await w.get('[data-test="writing-highlight"]').trigger('click')
    expect(store.entityHighlightEnabled).toBe(false)
  })
})
