// The chapter history dialog against a real mz-service on loopback (through a proxy that can
// play a broken network), plus a scripted server for reply shapes the service never sends.
import { existsSync } from 'node:fs'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import ElementPlus, { ElMessage, ElMessageBox } from 'element-plus'
import { createPinia, setActivePinia } from 'pinia'
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { resetRequestState } from '@/core/request'
import { toast } from '@/core/notify'
import { useUserStore } from '@/core/stores/user'
import { eventually, sendJson, startServer, useOrigin, type TestServer } from '@/core/testing/httpServer'
import { HttpClient } from '../testing/httpApi'
import { FaultProxy, serviceBinary, startLocalService, type LocalService } from '../testing/service'
import HistoryDialog from './HistoryDialog.vue'

const haveService = existsSync(serviceBinary())

let errors: string[]
let successes: string[]
let wrapper: VueWrapper | null = null

beforeEach(() => {
  setActivePinia(createPinia())
  resetRequestState()
  errors = []
  successes = []
  vi.spyOn(toast, 'error').mockImplementation((text: string) => void errors.push(text))
  vi.spyOn(ElMessage, 'success').mockImplementation(((text: string) => void successes.push(text)) as any)
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
  vi.restoreAllMocks()
})

async function open(props: { chapterId: number | null; chapterTitle?: string; editorText?: string | null }) {
  wrapper = mount(HistoryDialog, {
    props: { visible: true, ...props },
    global: { plugins: [ElementPlus] },
    attachTo: document.body,
  })
  await flushPromises()
  return wrapper
}

const q = (css: string) => document.body.querySelector<HTMLElement>(`.mz-history-dialog ${css}`)
const qa = (css: string) => [...document.body.querySelectorAll<HTMLElement>(`.mz-history-dialog ${css}`)]
const cards = () => qa('.mz-history-card').map((c) => [...c.children].map((s) => s.textContent!.trim()))
const preview = () => q('.mz-history-preview')?.textContent ?? null
const rows = () => qa('.mz-diff-row').map((r) => [...r.children].map((s) => s.textContent!.trim()).join('|'))
const restoreButton = () => qa('.mz-history-main header button').find((b) => /恢复/.test(b.textContent!))! as HTMLButtonElement

async function showComparison() {
  const radio = qa('.el-radio-button').find((el) => el.textContent!.includes('与当前对比'))!
  radio.querySelector('input')!.click()
  await flushPromises()
}

describe.skipIf(!haveService)('history dialog against the service', () => {
  let service: LocalService
  let proxy: FaultProxy
  let direct: HttpClient
  let bookId = 0
  let phone = 13600000000 + (Date.now() % 1000) * 1000

  beforeAll(async () => {
    service = await startLocalService()
    proxy = await new FaultProxy(service.origin).start()
  }, 60_000)
  afterAll(async () => {
    await proxy?.stop()
    await service?.stop()
  }, 30_000)

  beforeEach(async () => {
    phone += 1
    proxy.mode = 'pass'
    useOrigin(proxy.origin)
    // The test's own calls go the page's way too (fetch here is the DOM's, with its origin rules).
    direct = new HttpClient(proxy.origin)
    await direct.register(String(phone))
    useUserStore().login(direct.token, 'refresh', {})
    bookId = (await direct.post<{ id: number }>('/writing/book/bookAdd', { title: '旧稿' })).data.id
  }, 30_000)

  /** A chapter saved once per text, in order; the service keeps each save as a history version. */
  // Saves the texts in turn; the second is an explicit save ("手动快照"), the others automatic ones
  // unless `explicitAfterFirst` makes every save after the first explicit (quick automatic saves of
  // one client share one version in the service's history).
  async function saveTexts(texts: string[], explicitAfterFirst: boolean): Promise<number> {
    const id = (await direct.post<{ id: number }>('/writing/chapter/chapterAdd', { bookId, title: '第一章' })).data.id
    for (const [i, text] of texts.entries()) {
      const runPostProcess = explicitAfterFirst ? i >= 1 : i === 1
      await direct.post('/writing/chapter/chapterSaveContent', { id, title: '第一章', textContent: text, expectedVersion: i, runPostProcess })
    }
    return id
  }
  const chapterWith = (...texts: string[]) => saveTexts(texts, false)

  it('lists the versions newest first and previews the one clicked', async () => {
    const id = await chapterWith('', '初稿第一行\n初稿第二行')
    await open({ chapterId: id, chapterTitle: '第一章' })
    expect(document.body.querySelector('.el-dialog__title')!.textContent).toBe('第一章 · 历史版本')
    await eventually(() => expect(cards()).toHaveLength(2))
    const [newest, oldest] = cards()
    expect(newest.slice(0, 2)).toEqual(['v2', '10 字 · 手动快照'])
    expect(newest[3]).toBe('无备注')
    expect(newest[4]).toBe('初稿第一行 初稿第二行')
    expect(newest[2]).toMatch(/^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/)
    expect(oldest.slice(0, 2)).toEqual(['v1', '0 字 · 自动快照'])
    expect(oldest[4]).toBe('无内容预览')
    expect(q('header strong')!.textContent).toBe('版本内容预览')
    await eventually(() => expect(preview()).toBe('初稿第一行\n初稿第二行'))

    qa('.mz-history-card')[1].click()
    await eventually(() => expect(preview()).toBe('该版本没有正文内容。'))
    expect(qa('.mz-history-card')[1].classList.contains('is-active')).toBe(true)
  })

  it('fetches a version\'s text when it is opened, once, and lists more versions on request', async () => {
    const id = await saveTexts(Array.from({ length: 52 }, (_, i) => `第${i + 1}稿`), true)
    proxy.seen.length = 0
    await open({ chapterId: id, chapterTitle: '第一章' })
    await eventually(() => expect(cards()).toHaveLength(50))
    await eventually(() => expect(preview()).toBe('第52稿'))
    const more = () => qa('.mz-history-more')[0] as HTMLButtonElement | undefined
    expect(more()!.textContent!.trim()).toBe('加载更多')
    more()!.click()
    await eventually(() => expect(cards()).toHaveLength(52))
    expect(more()).toBeUndefined()
    expect(cards()[51].slice(0, 2)).toEqual(['v1', '3 字 · 自动快照'])

    qa('.mz-history-card')[51].click()
    await eventually(() => expect(preview()).toBe('第1稿'))
    qa('.mz-history-card')[0].click()
    await eventually(() => expect(preview()).toBe('第52稿'))
    const details = proxy.seen.filter((r) => r.endsWith('/chapterHistoryDetail'))
    expect(details).toHaveLength(2) // the newest was fetched once, when the dialog opened
  })

  it.each([
    {
      name: 'an identical current text',
      version: '甲\n乙',
      current: '甲\r\n乙',
      rows: ['|1|1|甲', '|2|2|乙'],
      noDifference: true,
    },
    {
      name: 'an empty version and a three-line text',
      version: '',
      current: '一\n二\n三',
      rows: ['+||1|一', '+||2|二', '+||3|三'],
      noDifference: false,
    },
    {
      name: 'a changed first line and an added last line',
      version: '初稿第一行\n初稿第二行',
      current: '改稿第一行\n初稿第二行\n新增第三行',
      rows: ['-|1||初稿第一行', '+||1|改稿第一行', '|2|2|初稿第二行', '+||3|新增第三行'],
      noDifference: false,
    },
  ])('compares $name with the editor text', async ({ version, current, rows: expected, noDifference }) => {
    // The service's current text differs from both: the editor's text is the one compared.
    const id = await chapterWith(version, '服务上的正文')
    await open({ chapterId: id, chapterTitle: '第一章', editorText: current })
    await eventually(() => expect(cards()).toHaveLength(2))
    qa('.mz-history-card')[1].click()
    await eventually(() => expect(preview()).toBe(version || '该版本没有正文内容。'))
    await showComparison()
    expect(q('header strong')!.textContent).toBe('与当前正文对比')
    expect(q('.mz-history-legend')!.textContent).toContain('历史版本')
    expect(q('.mz-history-legend')!.textContent).toContain('当前正文')
    if (noDifference) {
      expect(q('.mz-history-diff')!.textContent).toContain('两版正文没有差异')
      expect(rows()).toEqual([])
    } else {
      expect(rows()).toEqual(expected)
    }
  })

  it('compares with the service text when the chapter is not the one in the editor', async () => {
    const id = await chapterWith('旧的一行', '新的一行')
    await open({ chapterId: id, editorText: null })
    await eventually(() => expect(cards()).toHaveLength(2))
    expect(document.body.querySelector('.el-dialog__title')!.textContent).toBe('当前章节 · 历史版本')
    qa('.mz-history-card')[1].click()
    await eventually(() => expect(preview()).toBe('旧的一行'))
    await showComparison()
    expect(rows()).toEqual(['-|1||旧的一行', '+||1|新的一行'])
  })

  it('restores a version after the confirmation, and does nothing when it is declined', async () => {
    const id = await chapterWith('第一稿', '第二稿')
    const confirm = vi.spyOn(ElMessageBox, 'confirm')
    await open({ chapterId: id, chapterTitle: '第一章' })
    await eventually(() => expect(cards()).toHaveLength(2))
    qa('.mz-history-card')[1].click()
    await flushPromises()

    confirm.mockRejectedValueOnce('cancel')
    restoreButton().click()
    await flushPromises()
    expect((await direct.get('/writing/chapter/chapterDetail', { id })).data).toMatchObject({ textContent: '第二稿', contentVersion: 2 })
    expect(wrapper!.emitted('restored')).toBeUndefined()

    confirm.mockResolvedValueOnce('confirm' as any)
    restoreButton().click()
    await eventually(() => expect(wrapper!.emitted('restored')).toEqual([[id]]))
    expect(confirm).toHaveBeenLastCalledWith('恢复会用该历史版本覆盖当前章节正文，当前正文将被替换，是否继续？', '恢复历史版本', {
      confirmButtonText: '恢复',
      cancelButtonText: '取消',
      type: 'warning',
    })
    expect(successes).toEqual(['历史版本已恢复'])
    expect(wrapper!.emitted('update:visible')).toEqual([[false]])
    expect((await direct.get('/writing/chapter/chapterDetail', { id })).data).toMatchObject({ textContent: '第一稿', contentVersion: 3 })
  })

  it('shows load and restore failures and stays usable', async () => {
    const id = await chapterWith('第一稿', '第二稿')
    proxy.mode = 'down'
    await open({ chapterId: id })
    // Both loads fail; how many network toasts that makes depends on how far apart they fail.
    await eventually(() => expect(errors.length).toBeGreaterThanOrEqual(1))
    const networkError = errors[0]
    expect(q('.mz-history-list')!.textContent).toContain('暂无历史版本')
    expect(q('.mz-history-main')!.textContent).toContain('请选择一个历史版本查看')
    expect(restoreButton().disabled).toBe(true)

    // Opened again with the network back, it lists; a restore that fails keeps it open.
    proxy.mode = 'pass'
    await wrapper!.setProps({ visible: false })
    await wrapper!.setProps({ visible: true })
    await eventually(() => expect(cards()).toHaveLength(2))
    vi.spyOn(ElMessageBox, 'confirm').mockResolvedValue('confirm' as any)
    proxy.failPaths.add('/chapterHistoryRestore')
    try {
      restoreButton().click()
      await eventually(() => expect(errors.filter((e) => e !== networkError)).toHaveLength(1))
    } finally {
      proxy.failPaths.clear()
    }
    expect(wrapper!.emitted('restored')).toBeUndefined()
    expect(wrapper!.emitted('update:visible')).toBeUndefined()
    expect(restoreButton().disabled).toBe(false)
    expect(restoreButton().textContent).toContain('恢复此版本')
    expect((await direct.get('/writing/chapter/chapterDetail', { id })).data).toMatchObject({ textContent: '第二稿' })
  })
})

describe('history dialog with other reply shapes', () => {
  let server: TestServer

  beforeAll(async () => {
    server = await startServer()
  })
  afterAll(async () => {
    await server.close()
  })
  beforeEach(() => {
    server.reset()
    useOrigin(server.origin)
    useUserStore().login('token', 'refresh', {})
    server.route('GET', '/api/writing/chapter/chapterDetail', (_req, res) => sendJson(res, { code: 200, data: { textContent: '' } }))
  })

  it('names the kinds and fills in missing names, notes and excerpts', async () => {
    server.route('GET', '/api/writing/chapter/chapterHistoryList', (_req, res) =>
      sendJson(res, {
        code: 200,
        data: [
          { id: 7, versionName: '', wordCount: 3, type: 2, createTime: '2026-01-02 03:04:05', remark: '', preview: '', textContent: '' },
          { id: 6, versionName: '定稿', type: 5, createTime: 'x', remark: '发布', preview: '开头', textContent: '开头' },
        ],
      }),
    )
    await open({ chapterId: 9 })
    await eventually(() => expect(cards()).toHaveLength(2))
    expect(cards()).toEqual([
      ['未命名版本', '3 字 · 发布前快照', '2026-01-02 03:04:05', '无备注', '无内容预览'],
      ['定稿', '0 字 · 手动快照', 'x', '发布', '开头'],
    ])
    expect(server.requests.find((r) => r.path.endsWith('/chapterHistoryList'))!.query.get('chapterId')).toBe('9')
  })

  it('shows a failed text load, and fetches the text again when the version is chosen again', async () => {
    let fail = true
    server.route('GET', '/api/writing/chapter/chapterHistoryList', (_req, res) =>
      sendJson(res, { code: 200, data: [{ id: 3, versionName: 'v3', wordCount: 3, preview: '甲乙丙' }] }),
    )
    server.route('GET', '/api/writing/chapter/chapterHistoryDetail', (_req, res) =>
      fail ? sendJson(res, { code: 500, msg: '服务异常' }, 500) : sendJson(res, { code: 200, data: { id: 3, textContent: '甲乙丙\n丁' } }),
    )
    await open({ chapterId: 9 })
    await eventually(() => expect(errors).toHaveLength(1))
    expect(q('.mz-history-main')!.textContent).toContain('版本内容加载失败')
    const list = server.requests.find((r) => r.path.endsWith('/chapterHistoryList'))!
    expect([list.query.get('page'), list.query.get('size')]).toEqual(['1', '50'])
    expect(server.requests.find((r) => r.path.endsWith('/chapterHistoryDetail'))!.query.get('id')).toBe('3')

    fail = false
    qa('.mz-history-card')[0].click()
    await eventually(() => expect(preview()).toBe('甲乙丙\n丁'))
    expect(qa('.mz-history-more')).toEqual([])
  })

  it('takes anything but a list as no versions, and asks nothing without a chapter', async () => {
    server.route('GET', '/api/writing/chapter/chapterHistoryList', (_req, res) => sendJson(res, { code: 200, data: { list: [] } }))
    await open({ chapterId: 9 })
    await eventually(() => expect(server.count('/api/writing/chapter/chapterHistoryList')).toBe(1))
    await flushPromises()
    expect(q('.mz-history-list')!.textContent).toContain('暂无历史版本')
    expect(errors).toEqual([])
    wrapper!.unmount()
    wrapper = null
    server.reset()
    await open({ chapterId: null })
    expect(q('.mz-history-list')!.textContent).toContain('暂无历史版本')
    expect(server.requests).toEqual([])
  })
})
