import { mount } from '@vue/test-utils'
import ElementPlus from 'element-plus'
import { afterEach, describe, expect, it } from 'vitest'
import { nextTick } from 'vue'
import type { ConflictRecord } from '../types'
import ConflictDialog from './ConflictDialog.vue'

const conflict = {
  storageKey: '1:2:3',
  userId: '1',
  bookId: '2',
  chapterId: 3,
  baseRemoteVersion: 1,
  createdAt: 1,
  local: { title: '', textContent: 'A\n\nB', updatedAt: new Date(2026, 4, 6, 7, 8).getTime() },
  remote: { title: '云端章', textContent: 'A\r\nC', remoteVersion: 4, updateTime: '2026-05-06 09:10:11', savedAt: 2 },
} as unknown as ConflictRecord

describe('conflict dialog', () => {
  afterEach(() => {
    document.body.innerHTML = ''
  })

  async function open(resolving = false) {
    const wrapper = mount(ConflictDialog, {
      props: { visible: true, conflict, resolving },
      global: { plugins: [ElementPlus] },
      attachTo: document.body,
    })
    await nextTick()
    await nextTick()
    return wrapper
  }

  it('shows both sides with paragraphs marked and the merge area filled', async () => {
    const wrapper = await open()
    const side = (name: string) => document.body.querySelector(`[data-side="${name}"]`)!
    const marks = (name: string) => [...side(name).querySelectorAll('p')].map((p) => `${p.textContent}:${p.className}`)
    expect(marks('local')).toEqual(['A:is-same', 'B:is-changed'])
    expect(marks('remote')).toEqual(['A:is-same', 'C:is-changed'])
    expect(side('local').textContent).toContain('未命名章节')
    expect(side('local').textContent).toContain('2 字 · 2026-05-06 07:08')
    expect(side('remote').textContent).toContain('2 字 · v4 · 2026-05-06 09:10')
    const title = document.body.querySelector<HTMLInputElement>('.mz-merge-title input')!
    const text = document.body.querySelector<HTMLTextAreaElement>('.mz-merge-text textarea')!
    expect(title.value).toBe('云端章')
    expect(text.value).toBe('A\n\nB')
    wrapper.unmount()
  })

  it('asks for the chosen resolution with the merge fields', async () => {
    const wrapper = await open()
    const text = document.body.querySelector<HTMLTextAreaElement>('.mz-merge-text textarea')!
    text.value = '合并后'
    text.dispatchEvent(new Event('input'))
    await nextTick()
    document.body.querySelector<HTMLButtonElement>('[data-action="merge"]')!.click()
    document.body.querySelector<HTMLButtonElement>('[data-action="remote"]')!.click()
    expect(wrapper.emitted('resolve')).toEqual([
      [{ action: 'merge', title: '云端章', textContent: '合并后' }],
      [{ action: 'remote', title: '云端章', textContent: '合并后' }],
    ])
    wrapper.unmount()
  })

  it('disables every choice while resolving', async () => {
    const wrapper = await open(true)
    const buttons = [...document.body.querySelectorAll<HTMLButtonElement>('[data-action]')]
    expect(buttons).toHaveLength(4)
    expect(buttons.every((b) => b.disabled)).toBe(true)
    expect(document.body.querySelector('[data-action="merge"]')!.textContent).toContain('保存中...')
    buttons[0].click()
    expect(wrapper.emitted('resolve')).toBeUndefined()
    wrapper.unmount()
  })
})
