import { afterEach, describe, expect, it } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import ElementPlus from 'element-plus'
import EditorStatusBar from './EditorStatusBar.vue'
import { SAVE_MESSAGES } from '../editor/saveController'

let wrapper: VueWrapper<any> | null = null
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
})

function bar(props: Record<string, unknown>) {
  wrapper = mount(EditorStatusBar, {
    props: { saveState: 'idle', saveMessage: '', syncMode: 'auto', canSync: true, iconsOnly: false, ...props },
    global: { plugins: [ElementPlus] },
  })
  return wrapper
}

describe('the editor status bar', () => {
  it('shows the short label of each save state and keeps the long message as its tooltip', () => {
    const cases: Array<[keyof typeof SAVE_MESSAGES, string]> = [
      ['localSaved', '等待同步'],
      ['sending', '等待同步'],
      ['syncing', '正在上传'],
      ['synced', '已完成'],
      ['offline', '离线保存'],
      ['pending', '等待同步'],
      ['localOnly', '本地保存'],
      ['syncFailed', '同步失败'],
      ['conflict', '版本冲突'],
    ]
    for (const [moment, label] of cases) {
      const [state, message] = SAVE_MESSAGES[moment]
      const slot = bar({ saveState: state, saveMessage: message }).get('[data-test="save-state"]')
      expect(slot.text(), moment).toBe(label)
      expect(slot.attributes('title'), moment).toBe(message)
      wrapper!.unmount()
    }
    expect(bar({ saveState: 'idle', saveMessage: '' }).get('[data-test="save-state"]').text()).toBe('')
  })

  it('shows "AI正在思考" with a spinner while the AI works, whatever the save state', () => {
    const slot = bar({ saveState: 'synced', saveMessage: '已同步云端', thinking: true }).get('[data-test="save-state"]')
    expect(slot.text()).toBe('AI正在思考')
    expect(slot.find('.is-loading').exists()).toBe(true)
  })

  it('marks the sync mode with a cloud or a disk and spins "同步" while it sends', async () => {
    const w = bar({ syncMode: 'auto' })
    expect(w.get('[data-test="sync-mode"] [data-icon]').attributes('data-icon')).toBe('cloud')
    expect(w.get('[data-test="sync-now"]').find('.is-loading').exists()).toBe(false)
    await w.setProps({ syncMode: 'local_only', syncing: true, canSync: false })
    expect(w.get('[data-test="sync-mode"]').text()).toBe('仅本地')
    expect(w.get('[data-test="sync-mode"] [data-icon]').attributes('data-icon')).toBe('drive')
    expect(w.get('[data-test="sync-now"]').find('.is-loading').exists()).toBe(true)
    expect(w.get('[data-test="sync-now"]').attributes('disabled')).toBeDefined()
  })
})
