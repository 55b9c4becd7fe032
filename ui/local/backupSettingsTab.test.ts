import { flushPromises, mount } from '@vue/test-utils'
import ElementPlus from 'element-plus'
import { IDBFactory } from 'fake-indexeddb'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { resetChapterStoreForTests, getChapterStore } from './chapterStore'
import BackupSettingsTab from './settings/BackupSettingsTab.vue'
import { SqlFacility } from './testing/sqlFacility'

// The tab runs on the shared backup service and chapter store, over a bridge whose SQL commands
// reach a real SQLite database and whose backup commands are recorded.
const DEFAULT_DIR = '/home/a/Documents/墨栈码字备份'

async function desktopBridge(failWrites = false) {
  const facility = await SqlFacility.create()
  const commands: Array<[string, any]> = []
  window.__MZ_IPC__ = {
    label: 'main',
    async invoke(cmd: string, args: Record<string, unknown> = {}) {
      if (cmd.startsWith('plugin:sql|')) return facility.invoke(cmd, args)
      commands.push([cmd, args])
      if (cmd === 'get_default_backup_dir') return DEFAULT_DIR
      if (cmd === 'write_chapter_backup') {
        if (failWrites) throw new Error('磁盘已满')
        const p = args.payload as any
        return { dirPath: `${p.backupDir}/x_${p.chapterId}`, txtPath: 'a.txt', jsonPath: 'a.json' }
      }
      if (cmd === 'prune_chapter_backups') return 0
      throw new Error(`unexpected ${cmd}`)
    },
  }
  return commands
}

async function mountTab() {
  const wrapper = mount(BackupSettingsTab, { global: { plugins: [ElementPlus] }, attachTo: document.body })
  await flushPromises()
  return wrapper
}

describe('settings tab 备份缓存', () => {
  beforeEach(() => {
    vi.resetModules()
    resetChapterStoreForTests()
  })
  afterEach(() => {
    delete window.__MZ_IPC__
    document.body.innerHTML = ''
    resetChapterStoreForTests()
  })

  it('outside the desktop host says so and offers no folder or backup controls', async () => {
    vi.stubGlobal('indexedDB', new IDBFactory())
    const wrapper = await mountTab()
    expect(wrapper.get('[data-test="backup-desc"]').text()).toBe('本地文件备份仅桌面客户端支持。')
    expect(wrapper.find('[data-test="backup-now"]').exists()).toBe(false)
    expect(wrapper.get('[data-test="backup-enabled"]').classes()).toContain('is-disabled')
    vi.unstubAllGlobals()
  })

  // The shared backup service is created once per page; these cases share one module state, so
  // each starts from a fresh bridge and store.
  it('shows the default folder, backs up now and reports the outcomes', async () => {
    const commands = await desktopBridge()
    const wrapper = await mountTab()
    expect(wrapper.get('[data-test="backup-desc"]').text()).toBe('关闭桌面客户端时自动生成 TXT + JSON 备份。')
    expect(wrapper.get('[data-test="backup-dir"]').text()).toBe(DEFAULT_DIR)
    expect(wrapper.get('[data-test="backup-last"]').text()).toBe('最近一次备份：暂无')
    // The filled-in default folder is stored.
    expect((await getChapterStore().getLocalWritingSettings()).backupDir).toBe(DEFAULT_DIR)

    // Nothing due yet.
    await wrapper.get('[data-test="backup-now"]').trigger('click')
    await vi.waitFor(() => expect(document.body.textContent).toContain('没有需要备份的新内容'), { timeout: 4000 })
    expect(commands.some(([c]) => c === 'write_chapter_backup')).toBe(false)

    await getChapterStore().saveChapterLocal({ userId: 'u1', bookId: 7, chapterId: 5, title: '第五章', textContent: '正文', dirty: true })
    await wrapper.get('[data-test="backup-now"]').trigger('click')
    await vi.waitFor(() => expect(document.body.textContent).toContain('已备份 1 章'), { timeout: 4000 })
    expect(wrapper.get('[data-test="backup-last"]').text()).not.toBe('最近一次备份：暂无')
    expect(commands.filter(([c]) => c === 'write_chapter_backup').map(([, a]) => a.payload.chapterId)).toEqual([5])
    expect(wrapper.find('[data-test="backup-error"]').exists()).toBe(false)
  })

  it('a failed chapter shows the count and the first message inline', async () => {
    await desktopBridge(true)
    await getChapterStore().saveChapterLocal({ userId: 'u1', bookId: 7, chapterId: 5, title: '第五章', textContent: '正文', dirty: true })
    const wrapper = await mountTab()
    await wrapper.get('[data-test="backup-now"]').trigger('click')
    await vi.waitFor(() => expect(wrapper.find('[data-test="backup-error"]').exists()).toBe(true), { timeout: 4000 })
    expect(wrapper.get('[data-test="backup-error"]').text()).toBe('备份失败 1 章：磁盘已满')
    // Still due next time.
    expect(await getChapterStore().listLocalChaptersForBackup()).toHaveLength(1)
  })
})
