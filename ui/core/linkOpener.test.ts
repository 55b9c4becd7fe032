import { afterEach, describe, expect, it, vi } from 'vitest'
import { ElMessage } from 'element-plus'
import { normalizeLink, openLink } from './linkOpener'

type Call = { cmd: string; args: Record<string, unknown> }

function fakeHost(fail?: string): Call[] {
  const calls: Call[] = []
  window.__MZ_IPC__ = {
    label: 'main',
    invoke: async (cmd: string, args?: Record<string, unknown>) => {
      calls.push({ cmd, args: args ?? {} })
      if (fail) throw fail
      return null
    },
  }
  return calls
}

afterEach(() => {
  delete window.__MZ_IPC__
  vi.restoreAllMocks()
})

describe('link check', () => {
  it.each([
    ['https://www.lkong.com', 'https://www.lkong.com/'],
    ['  http://example.test/a?b=1#c  ', 'http://example.test/a?b=1#c'],
    ['HTTPS://EXAMPLE.test/路径', 'https://example.test/%E8%B7%AF%E5%BE%84'],
    ['', null],
    ['   ', null],
    ['http://exa\tmple.test', null],
    ['http://example.test/\u007f', null],
    ['javascript:alert(1)', null],
    ['file:///etc/passwd', null],
    ['mz://app/index.html', null],
    ['/relative/path', null],
    ['www.example.test', null],
    [42, null],
  ])('%j → %j', (input, expected) => {
    expect(normalizeLink(input)).toBe(expected)
  })
})

describe('in-app link opener', () => {
  it('refuses an invalid address with a warning and opens nothing', async () => {
    const calls = fakeHost()
    const warn = vi.spyOn(ElMessage, 'warning')
    expect(await openLink('javascript:void(0)', { title: 'x' })).toBe(false)
    expect(warn).toHaveBeenCalledWith('链接地址无效')
    expect(calls).toHaveLength(0)
  })

  it.each([
    [{ title: '龙空社区' }, '龙空社区'],
    [undefined, '网页查看'],
    ['帮助', '帮助'],
  ])('in the host opens the in-app browser (title %j)', async (title, expected) => {
    const calls = fakeHost()
    expect(await openLink(' https://www.lkong.com ', title as never)).toBe(true)
    expect(calls).toEqual([{ cmd: 'open_in_app_browser', args: { url: 'https://www.lkong.com/', title: expected } }])
  })

  it('in the host reports a refused window', async () => {
    fakeHost('链接不能为空')
    const error = vi.spyOn(ElMessage, 'error')
    vi.spyOn(console, 'error').mockImplementation(() => {})
    expect(await openLink('https://example.test')).toBe(false)
    expect(error).toHaveBeenCalledWith('打开窗口失败')
  })

  it('in a browser opens a new tab without a way back to this page', async () => {
    const tab = { opener: window as unknown, location: { href: '' } }
    const open = vi.spyOn(window, 'open').mockReturnValue(tab as unknown as Window)
    expect(await openLink('https://example.test/x')).toBe(true)
    expect(open).toHaveBeenCalledWith('about:blank', '_blank')
    expect(tab.opener).toBeNull()
    expect(tab.location.href).toBe('https://example.test/x')
  })

  it('in a browser reports a blocked tab', async () => {
    vi.spyOn(window, 'open').mockReturnValue(null)
    const error = vi.spyOn(ElMessage, 'error')
    expect(await openLink('https://example.test/x')).toBe(false)
    expect(error).toHaveBeenCalledWith('打开窗口失败')
  })
})
