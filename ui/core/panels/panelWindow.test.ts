import { afterEach, describe, expect, it, vi } from 'vitest'
import { ElMessage } from 'element-plus'
import {
  isPanelWindow,
  isReferenceTool,
  openOrFocusWindow,
  openPanelWindow,
  panelWindowLabel,
  panelWindowTitle,
  panelWindowUrl,
} from './panelWindow'
import { detectPlatform, platformWindowOptions } from '../platform'
import { isForBook } from './channel'
import { dockPanelWindow } from './panelActions'

type Call = { cmd: string; args: Record<string, unknown> }

function fakeHost(windows: string[], fail: Record<string, string> = {}): Call[] {
  const calls: Call[] = []
  window.__MZ_IPC__ = {
    label: 'main',
    invoke: async (cmd: string, args?: Record<string, unknown>) => {
      calls.push({ cmd, args: args ?? {} })
      if (fail[cmd]) throw fail[cmd]
      if (cmd === 'plugin:window|get_all_windows') return windows
      if (cmd === 'plugin:window|create') windows.push(String(args?.label))
      return null
    },
  }
  return calls
}

const WIN_UA = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Edg/120'

afterEach(() => {
  delete window.__MZ_IPC__
  vi.restoreAllMocks()
})

describe('panel window names', () => {
  it.each([
    ['12', 'character', 'writing-panel-12-character'],
    [12, 'outline', 'writing-panel-12-outline'],
    ['a b/c', 'timeline', 'writing-panel-a_b_c-timeline'],
    ['书12', 'settings', 'writing-panel-_12-settings'],
    ['x:y_z-1', 'storyline', 'writing-panel-x:y_z-1-storyline'],
  ])('label of book %j, tool %s', (book, tool, label) => {
    expect(panelWindowLabel(book, tool)).toBe(label)
  })

  it('addresses and titles', () => {
    expect(panelWindowUrl('12', 'character')).toBe('/writing-panel/12/character')
    expect(panelWindowUrl('12', 'character', panelWindowTitle('character', '长夜'))).toBe(
      `/writing-panel/12/character?title=${encodeURIComponent('角色《长夜》')}`,
    )
    expect(panelWindowUrl('a/b', 'outline')).toBe('/writing-panel/a%2Fb/outline')
    expect(panelWindowTitle('timeline')).toBe('时间线')
  })

  it.each([
    ['outline', true],
    ['character', true],
    ['settings', true],
    ['timeline', true],
    ['storyline', true],
    ['magic', false],
    ['preview', false],
    ['', false],
  ])('tool %s may be detached: %s', (tool, ok) => {
    expect(isReferenceTool(tool)).toBe(ok)
  })

  it.each([
    ['writing-panel-12-outline', '/novel', true],
    ['main', '/writing-panel/12/outline', true],
    ['main', '/writing/12', false],
    [undefined, undefined, false],
  ])('label %s at %s is a panel window: %s', (label, path, yes) => {
    expect(isPanelWindow(label, path)).toBe(yes)
  })

  it('cross-window payloads are matched to a book as text', () => {
    expect(isForBook({ bookId: 12, toolId: 'outline' }, '12')).toBe(true)
    expect(isForBook({ bookId: '12', toolId: 'outline' }, 12)).toBe(true)
    expect(isForBook({ bookId: '13', toolId: 'outline' }, '12')).toBe(false)
    expect(isForBook(null, '12')).toBe(false)
    expect(isForBook({ toolId: 'outline' }, '12')).toBe(false)
  })
})

describe('platform window options', () => {
  it.each([
    [WIN_UA, 'Win32', 'windows'],
    ['Mozilla/5.0 (X11; Linux x86_64)', 'WINDOWS-ish', 'windows'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 'MacIntel', 'macos'],
    ['Mozilla/5.0', 'MacPPC', 'macos'],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', 'Linux x86_64', 'other'],
  ])('%s / %s is %s', (ua, platform, expected) => {
    expect(detectPlatform(ua, platform)).toBe(expected)
  })

  it('adds frame options only inside the desktop host', () => {
    expect(platformWindowOptions(true, 'windows')).toEqual({ decorations: false, shadow: true })
    expect(platformWindowOptions(true, 'macos')).toEqual({
      decorations: true,
      titleBarStyle: 'overlay',
      hiddenTitle: true,
      trafficLightPosition: { x: 16, y: 24 },
    })
    expect(platformWindowOptions(true, 'other')).toEqual({})
    expect(platformWindowOptions(false, 'windows')).toEqual({})
  })
})

describe('opening a panel window', () => {
  it('creates the window once, then focuses it instead of making a second', async () => {
    vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(WIN_UA)
    const windows = ['main']
    const calls = fakeHost(windows)
    expect(await openPanelWindow('12', 'character', '长夜')).toBe(true)
    const create = calls.filter((c) => c.cmd === 'plugin:window|create')
    expect(create).toHaveLength(1)
    expect(create[0].args).toMatchObject({
      label: 'writing-panel-12-character',
      url: `/writing-panel/12/character?title=${encodeURIComponent('角色《长夜》')}`,
      title: '角色《长夜》',
      width: 1180,
      height: 760,
      minWidth: 720,
      minHeight: 520,
      center: true,
      resizable: true,
      focus: true,
      decorations: false,
      shadow: true,
    })

    calls.length = 0
    expect(await openPanelWindow('12', 'character', '长夜')).toBe(true)
    expect(calls.map((c) => c.cmd)).toEqual(['plugin:window|get_all_windows', 'plugin:window|set_focus'])
    expect(calls[1].args).toEqual({ label: 'writing-panel-12-character' })
  })

  it.each([
    ['creation refused', { 'plugin:window|create': 'Command plugin:window|create not allowed by ACL' }],
    ['listing refused', { 'plugin:window|get_all_windows': 'boom' }],
  ])('%s: error toast and failure', async (_name, fail) => {
    fakeHost(['main'], fail)
    const error = vi.spyOn(ElMessage, 'error')
    vi.spyOn(console, 'error').mockImplementation(() => {})
    expect(await openOrFocusWindow({ label: 'writing-panel-1-outline', url: '/writing-panel/1/outline', title: '大纲' })).toBe(false)
    expect(error).toHaveBeenCalledWith('打开窗口失败')
  })

  it('outside the host there is no native window to open', async () => {
    const error = vi.spyOn(ElMessage, 'error')
    vi.spyOn(console, 'error').mockImplementation(() => {})
    expect(await openPanelWindow('1', 'outline')).toBe(false)
    expect(error).toHaveBeenCalledWith('打开窗口失败')
  })

  it('docking broadcasts first and only then destroys its own window', async () => {
    const calls = fakeHost(['main', 'writing-panel-12-outline'])
    window.__MZ_IPC__!.label = 'writing-panel-12-outline'
    await dockPanelWindow('12', 'outline')
    expect(calls.map((c) => c.cmd)).toEqual(['plugin:event|emit', 'plugin:window|destroy'])
    expect(calls[0].args).toEqual({ event: 'mz-writing-panel-dock', payload: { bookId: '12', toolId: 'outline' } })
  })
})
