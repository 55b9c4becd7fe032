import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { SaveController, type SaveHost, type SaveState } from './saveController'
import type { SyncMode, SyncResult } from '@/local'

interface Fake {
  host: SaveHost
  states: [SaveState, string][]
  shown: { title: string; textContent: string }
  base: { title: string; textContent: string }
  mode: SyncMode
  writes: string[]
  syncs: { text: string; force: boolean; post: boolean }[]
  syncReply: () => Promise<SyncResult>
  writeFails: boolean
  conflicts: number
}

function fake(): Fake {
  const f: Fake = {
    states: [],
    shown: { title: '第1章', textContent: '' },
    base: { title: '第1章', textContent: '' },
    mode: 'auto',
    writes: [],
    syncs: [],
    syncReply: async () => ({ state: 'synced', remoteVersion: 2 }),
    writeFails: false,
    conflicts: 0,
    host: null as unknown as SaveHost,
  }
  f.host = {
    ready: () => true,
    current: () => ({ ...f.shown }),
    base: () => f.base,
    draft: () => ({ userId: 'u', bookId: '1', chapterId: 7, ...f.shown }),
    syncMode: () => f.mode,
    writeLocal: async (d) => {
      if (f.writeFails) throw new Error('disk full')
      f.writes.push(String(d.textContent))
      return { conflict: false } as any
    },
    enqueue: async () => undefined,
    sync: (d, o) => {
      f.syncs.push({ text: String(d.textContent), force: o.force, post: o.runPostProcess })
      return f.syncReply()
    },
    synced: (d) => {
      f.base = { title: String(d.title), textContent: String(d.textContent) }
    },
    conflict: () => {
      f.conflicts += 1
    },
    conflictOpen: () => false,
    setState: (s, m) => f.states.push([s, m]),
    setSaving: () => undefined,
  }
  return f
}

const lastState = (f: Fake) => f.states[f.states.length - 1]

describe('chapter saving', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('writes locally 160 ms after the last change and syncs 2000 ms after it, each change restarting both', async () => {
    const f = fake()
    const c = new SaveController(f.host)
    f.shown.textContent = '一'
    c.changed()
    expect(lastState(f)).toEqual(['local_saved', '本地保存中，准备同步云端'])
    await vi.advanceTimersByTimeAsync(150)
    f.shown.textContent = '一二'
    c.changed()
    await vi.advanceTimersByTimeAsync(150)
    expect(f.writes).toEqual([])
    await vi.advanceTimersByTimeAsync(10)
    expect(f.writes).toEqual(['一二'])
    expect(lastState(f)).toEqual(['local_saved', '本地已保存，等待同步云端'])
    await vi.advanceTimersByTimeAsync(1700)
    f.shown.textContent = '一二三'
    c.changed()
    await vi.advanceTimersByTimeAsync(1990)
    expect(f.syncs).toEqual([])
    await vi.advanceTimersByTimeAsync(10)
    expect(f.syncs).toEqual([{ text: '一二三', force: false, post: false }])
    expect(lastState(f)).toEqual(['synced', '已同步云端'])
  })

  it('runs one save at a time: a second request joins the running one', async () => {
    const f = fake()
    let release!: (r: SyncResult) => void
    f.syncReply = () => new Promise((r) => (release = r))
    const c = new SaveController(f.host)
    f.shown.textContent = '正文'
    const first = c.save()
    const second = c.save({ force: true })
    await vi.advanceTimersByTimeAsync(0)
    expect(f.syncs).toHaveLength(1)
    expect(c.saving).toBe(true)
    release({ state: 'synced', remoteVersion: 3 })
    expect(await first).toBe(true)
    expect(await second).toBe(true)
    expect(c.saving).toBe(false)
  })

  it('writes typing locally at once while a service save hangs, and reports the local save after it', async () => {
    const f = fake()
    let release!: (r: SyncResult) => void
    f.syncReply = () => new Promise((r) => (release = r))
    const c = new SaveController(f.host)
    f.shown.textContent = '甲'
    const saving = c.save()
    await vi.advanceTimersByTimeAsync(0)
    expect(f.writes).toEqual(['甲'])
    f.shown.textContent = '甲乙'
    c.changed()
    await vi.advanceTimersByTimeAsync(200)
    // On disk already, without waiting for the request; the state still speaks of the sync.
    expect(f.writes).toEqual(['甲', '甲乙'])
    expect(lastState(f)).toEqual(['local_saved', '本地保存中，准备同步云端'])
    release({ state: 'synced', remoteVersion: 2 })
    await saving
    await vi.advanceTimersByTimeAsync(0)
    expect(f.writes).toEqual(['甲', '甲乙', '甲乙'])
    expect(lastState(f)).toEqual(['local_saved', '本地已保存，等待同步云端'])
  })

  it.each<[string, SyncResult | Error, boolean, SaveState, string]>([
    ['offline', { state: 'offline' }, true, 'offline', '离线，已保存本地'],
    ['pending', { state: 'pending' }, true, 'pending', '本地已保存，待同步云端'],
    ['local only', { state: 'local_only' }, true, 'local_only', '仅本地保存'],
    ['conflict', { state: 'conflict' }, false, 'conflict', '发现版本冲突'],
    ['error', { state: 'error' }, false, 'error', '云端同步失败，待重试'],
    ['exception', new Error('boom'), false, 'error', '云端同步失败，待重试'],
  ])('the engine answering %s', async (_name, reply, ok, state, message) => {
    const f = fake()
    f.syncReply = () => (reply instanceof Error ? Promise.reject(reply) : Promise.resolve(reply))
    const c = new SaveController(f.host)
    f.shown.textContent = '内容'
    expect(await c.save()).toBe(ok)
    expect(lastState(f)).toEqual([state, message])
    expect(f.conflicts).toBe(state === 'conflict' ? 1 : 0)
    if (reply instanceof Error) expect(f.writes).toEqual(['内容', '内容'])
  })

  it('does nothing for an explicit save of an empty chapter, and reports synced text as synced', async () => {
    const f = fake()
    f.shown = { title: '', textContent: '' }
    const c = new SaveController(f.host)
    expect(await c.save()).toBe(true)
    expect(f.states).toEqual([])
    f.shown = { ...f.base }
    expect(await c.save({ silent: true })).toBe(true)
    expect(f.states).toEqual([['synced', '已同步云端']])
    expect(f.writes).toEqual([])
  })

  it('stops at the local write when it fails, and keeps to the outbox in local-only mode', async () => {
    const f = fake()
    f.writeFails = true
    f.shown.textContent = '丢不得'
    const c = new SaveController(f.host)
    expect(await c.save()).toBe(false)
    expect(lastState(f)).toEqual(['error', '本地保存失败'])
    expect(f.syncs).toEqual([])

    const g = fake()
    g.mode = 'local_only'
    g.shown.textContent = '只在本地'
    const d = new SaveController(g.host)
    d.changed()
    await vi.advanceTimersByTimeAsync(5000)
    expect(g.syncs).toEqual([])
    expect(g.writes).toEqual(['只在本地'])
    expect(await d.save()).toBe(true)
    expect(g.syncs).toEqual([])
    expect(await d.save({ force: true })).toBe(true)
    expect(g.syncs).toEqual([{ text: '只在本地', force: true, post: true }])
  })

  it('marks a new change when the text moved on while the sync was on its way', async () => {
    const f = fake()
    let release!: (r: SyncResult) => void
    f.syncReply = () => new Promise((r) => (release = r))
    const c = new SaveController(f.host)
    f.shown.textContent = 'v1'
    const saving = c.save({ silent: true })
    await vi.advanceTimersByTimeAsync(0)
    f.shown.textContent = 'v1 and more'
    release({ state: 'synced', remoteVersion: 2 })
    await saving
    expect(lastState(f)).toEqual(['local_saved', '本地保存中，准备同步云端'])
    await vi.advanceTimersByTimeAsync(2000)
    expect(f.syncs.map((s) => s.text)).toEqual(['v1', 'v1 and more'])
  })
})
