import { afterEach, describe, expect, it } from 'vitest'
import {
  checkPendingNotes,
  desktopUpdaterHost,
  runUpdateCheck,
  UPDATE_NOTES_KEY,
  type DownloadEvent,
  type UpdateInfo,
  type UpdaterHost,
  type UpdateState,
} from './updater'

/** A host whose check answers `found` and whose download plays `events` (or fails with `fail`). */
function fakeHost(opts: {
  found?: (UpdateInfo & { rid: number }) | null
  checkFails?: unknown
  events?: DownloadEvent[]
  fail?: unknown
  running?: string
  desktop?: boolean
}) {
  const storage = new Map<string, string>()
  const toasts: string[] = []
  let checks = 0
  const host: UpdaterHost = {
    desktop: () => opts.desktop ?? true,
    async check() {
      checks++
      await Promise.resolve()
      if (opts.checkFails !== undefined) throw opts.checkFails
      return opts.found ?? null
    },
    async downloadAndInstall(_rid, onEvent) {
      for (const e of opts.events ?? []) onEvent(e)
      if (opts.fail !== undefined) throw opts.fail
    },
    version: async () => opts.running ?? '0.1.7',
    storage: () =>
      ({
        getItem: (k: string) => storage.get(k) ?? null,
        setItem: (k: string, v: string) => void storage.set(k, v),
        removeItem: (k: string) => void storage.delete(k),
      }) as unknown as Storage,
    now: () => new Date('2026-03-04T05:06:07.000Z'),
    toast: { info: (m) => toasts.push(`info:${m}`), error: (m) => toasts.push(`error:${m}`) },
  }
  return { host, storage, toasts, checks: () => checks }
}

const found = { rid: 3, currentVersion: '0.1.7', version: '0.1.8', rawJson: { version: '0.1.8', notes: '  新章节目录  ', pub_date: '2026-03-01T00:00:00Z' } }

describe('update check', () => {
  it('outside the desktop host does nothing', async () => {
    const f = fakeHost({ desktop: false })
    const states: UpdateState[] = []
    expect(await runUpdateCheck({ host: f.host, onState: (s) => states.push(s) })).toEqual({
      enabled: false,
      updated: false,
      message: '更新功能仅桌面端支持',
    })
    expect(states).toEqual([])
    expect(f.checks()).toBe(0)
  })

  it('no newer version: a toast only when visible', async () => {
    for (const silent of [true, false]) {
      const f = fakeHost({ found: null })
      const states: UpdateState[] = []
      const r = await runUpdateCheck({ silent, host: f.host, onState: (s) => states.push(s) })
      expect(r).toEqual({ enabled: true, updated: false, message: '当前已是最新版本' })
      expect(states.map((s) => [s.phase, s.message])).toEqual([['checking', '正在检查新版本...']])
      expect(f.toasts).toEqual(silent ? [] : ['info:当前已是最新版本'])
    }
  })

  it('downloads with progress, never 100 before Finished, and stores the notes first', async () => {
    const f = fakeHost({
      found,
      events: [
        { event: 'Started', data: { contentLength: 1000 } },
        { event: 'Progress', data: { chunkLength: 333 } },
        { event: 'Progress', data: { chunkLength: 666 } },
        { event: 'Progress', data: { chunkLength: 1 } },
        { event: 'Finished' },
      ],
    })
    const states: UpdateState[] = []
    const r = await runUpdateCheck({ host: f.host, onState: (s) => states.push(s) })
    expect(r).toEqual({ enabled: true, updated: true, message: '已安装新版本 0.1.8，重启后生效' })
    expect(states.map((s) => [s.phase, s.progress?.percent, s.progress?.downloaded])).toEqual([
      ['checking', undefined, undefined],
      ['downloading', undefined, 0],
      ['downloading', 0, 0],
      ['downloading', 33, 333],
      ['downloading', 99, 999],
      ['downloading', 99, 1000],
      ['installing', 100, 1000],
      ['installed', 100, 1000],
    ])
    expect(states[1].message).toBe('发现新版本，正在下载更新包...')
    expect(states[3].message).toBe('正在下载更新包...')
    expect(states[6].message).toBe('下载完成，正在安装更新...')
    expect(states[7].message).toBe('更新已安装，请重启应用后继续使用。')
    // Date and notes come from the manifest when the host gives none.
    expect(states[1].info).toMatchObject({ version: '0.1.8', date: '2026-03-01T00:00:00Z', body: '  新章节目录  ' })
    expect(JSON.parse(f.storage.get(UPDATE_NOTES_KEY)!)).toEqual({
      currentVersion: '0.1.7',
      version: '0.1.8',
      date: '2026-03-01T00:00:00Z',
      body: '  新章节目录  ',
      shown: false,
      installedAt: '2026-03-04T05:06:07.000Z',
    })
  })

  it('without a total the percent stays unknown until Finished', async () => {
    const f = fakeHost({ found, events: [{ event: 'Started', data: { contentLength: null } }, { event: 'Progress', data: { chunkLength: 50 } }, { event: 'Finished' }] })
    const states: UpdateState[] = []
    await runUpdateCheck({ host: f.host, onState: (s) => states.push(s) })
    expect(states.slice(2).map((s) => [s.phase, s.progress?.percent, s.progress?.downloaded, s.progress?.total])).toEqual([
      ['downloading', undefined, 0, undefined],
      ['downloading', undefined, 50, undefined],
      ['installing', 100, 50, undefined],
      ['installed', 100, 50, undefined],
    ])
  })

  it('failures: the error text, the information found so far, a toast only when visible', async () => {
    const cases: { opts: Parameters<typeof fakeHost>[0]; message: string; withInfo: boolean }[] = [
      { opts: { checkFails: '无法连接更新服务：Couldn\'t connect to server' }, message: '无法连接更新服务：Couldn\'t connect to server', withInfo: false },
      { opts: { checkFails: new Error('') }, message: '检查更新失败', withInfo: false },
      { opts: { checkFails: { nothing: 1 } }, message: '检查更新失败', withInfo: false },
      { opts: { found, fail: '更新包签名校验失败，未安装更新（the signature does not match the file）' }, message: '更新包签名校验失败，未安装更新（the signature does not match the file）', withInfo: true },
    ]
    for (const c of cases) {
      for (const silent of [true, false]) {
        const f = fakeHost(c.opts)
        const states: UpdateState[] = []
        const r = await runUpdateCheck({ silent, host: f.host, onState: (s) => states.push(s) })
        expect(r).toEqual({ enabled: true, updated: false, message: c.message })
        const last = states[states.length - 1]
        expect(last).toMatchObject({ phase: 'error', message: c.message, error: c.message })
        expect(!!last.info).toBe(c.withInfo)
        expect(f.toasts).toEqual(silent ? [] : [`error:${c.message}`])
      }
    }
  })

  it('a second request while one runs gets the running one', async () => {
    const f = fakeHost({ found: null })
    const a = runUpdateCheck({ silent: true, host: f.host })
    const b = runUpdateCheck({ silent: false, host: f.host })
    expect(b).toBe(a)
    await a
    expect(f.checks()).toBe(1)
    expect(f.toasts).toEqual([])
    await runUpdateCheck({ host: f.host })
    expect(f.checks()).toBe(2)
  })
})

describe('pending release notes', () => {
  const record = { currentVersion: '0.1.7', version: '0.1.8', body: '说明', shown: false, installedAt: '2026-03-04T05:06:07.000Z' }

  it('shows the notes once, for the version that runs', async () => {
    const f = fakeHost({ running: '0.1.8' })
    f.storage.set(UPDATE_NOTES_KEY, JSON.stringify(record))
    expect(await checkPendingNotes(f.host)).toMatchObject({ currentVersion: '0.1.7', version: '0.1.8', body: '说明' })
    expect(JSON.parse(f.storage.get(UPDATE_NOTES_KEY)!)).toEqual({ ...record, shown: true })
    expect(await checkPendingNotes(f.host)).toBeNull()
  })

  it('keeps a record of a version not yet running and removes a damaged one', async () => {
    const f = fakeHost({ running: '0.1.7' })
    f.storage.set(UPDATE_NOTES_KEY, JSON.stringify(record))
    expect(await checkPendingNotes(f.host)).toBeNull()
    expect(JSON.parse(f.storage.get(UPDATE_NOTES_KEY)!)).toEqual(record)
    f.storage.set(UPDATE_NOTES_KEY, '{damaged')
    expect(await checkPendingNotes(f.host)).toBeNull()
    expect(f.storage.has(UPDATE_NOTES_KEY)).toBe(false)
    expect(await checkPendingNotes(fakeHost({ running: '0.1.8', desktop: false }).host)).toBeNull()
  })
})

describe('the host side of the flow', () => {
  afterEach(() => {
    delete (window as any).__MZ_IPC__
  })

  it('hands download_and_install a channel and hears its events until the call ends', async () => {
    const handlers = new Map<number, (m: any) => void>()
    const calls: any[] = []
    ;(window as any).__MZ_IPC__ = {
      label: 'main',
      handlers,
      deliver: (m: any) => handlers.get(m.id)?.(m),
      async invoke(cmd: string, args: any) {
        calls.push({ cmd, args })
        const ipc = (window as any).__MZ_IPC__
        ipc.deliver({ id: args.onEvent, event: 'channel', payload: { event: 'Started', data: { contentLength: 5 } } })
        ipc.deliver({ id: args.onEvent, event: 'channel', payload: { event: 'Finished' } })
        return null
      },
    }
    const seen: DownloadEvent[] = []
    await desktopUpdaterHost.downloadAndInstall(9, (e) => seen.push(e))
    expect(calls).toEqual([{ cmd: 'plugin:updater|download_and_install', args: { rid: 9, onEvent: expect.any(Number) } }])
    expect(calls[0].args.onEvent).toBeLessThan(0)
    expect(seen.map((e) => e.event)).toEqual(['Started', 'Finished'])
    expect(handlers.size).toBe(0)
  })
})
