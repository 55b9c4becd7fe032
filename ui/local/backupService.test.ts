import { IDBFactory } from 'fake-indexeddb'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import {
  BackupService,
  installExitBackup,
  backupFileStem,
  parseBookNames,
  type BackupNamesApi,
} from './backupService'
import { emitWindowEventTo, onWindowEvent } from '@/core/windowEvents'
import { IndexedDbChapterStore } from './indexedDbStore'
import type { ChapterStore } from './types'

interface Call {
  cmd: string
  args: any
}

/** A host that records the backup commands; `fail` picks chapters whose write or prune fails. */
function fakeHost(fail: { write?: number[]; prune?: number[] } = {}) {
  const calls: Call[] = []
  const invoke = async <T>(cmd: string, args?: Record<string, unknown>): Promise<T> => {
    calls.push({ cmd, args })
    if (cmd === 'get_default_backup_dir') return '/home/a/Documents/墨栈码字备份' as T
    if (cmd === 'write_chapter_backup') {
      const p = (args as any).payload
      if (fail.write?.includes(p.chapterId)) throw new Error(`磁盘已满 ${p.chapterId}`)
      const dir = `${p.backupDir}/${p.bookTitle}_${p.bookId}/${p.volumeTitle}_${p.volumeId}/${p.chapterTitle}_${p.chapterId}`
      return { dirPath: dir, txtPath: `${dir}/${p.fileStem}.txt`, jsonPath: `${dir}/${p.fileStem}.json` } as T
    }
    if (cmd === 'prune_chapter_backups') {
      if (fail.prune?.some((id) => String((args as any).chapterDir).endsWith(`_${id}`))) throw '无法删除旧备份'
      return 0 as T
    }
    throw new Error(`unexpected command ${cmd}`)
  }
  return { calls, invoke }
}

function namesApi(books: Record<string, { title?: string; tree?: unknown } | 'missing'>) {
  const seen: Array<[string, unknown]> = []
  const api: BackupNamesApi = {
    async bookDetail(params, options) {
      seen.push(['detail', params])
      expect(options).toMatchObject({ loading: false, cancel: false, silentError: true })
      const book = books[params.id]
      if (!book || book === 'missing') throw new Error('作品不存在')
      return { code: 200, data: { title: book.title } }
    },
    async volumeTree(params, options) {
      seen.push(['tree', params])
      expect(options).toMatchObject({ loading: false, cancel: false, silentError: true })
      const book = books[String(params.bookId)]
      if (!book || book === 'missing') throw new Error('作品不存在')
      return { code: 200, data: book.tree ?? [] }
    },
  }
  return { api, seen }
}

const RUN_TIME = new Date(2026, 2, 5, 7, 8, 9).getTime()

describe('backup file stems', () => {
  it.each([
    [RUN_TIME, 3, '20260305-070809-v3'],
    [RUN_TIME, 0, '20260305-070809-v1'],
    [RUN_TIME, undefined, '20260305-070809-v1'],
    [new Date(2026, 11, 31, 23, 59, 58).getTime(), 12, '20261231-235958-v12'],
  ])('%s with version %s gives %s', (time, version, stem) => {
    expect(backupFileStem(time, version)).toBe(stem)
  })
})

describe('book names from the service replies', () => {
  it.each([
    ['list field, volumeId and chapterId keys', { data: { bookName: '旧名' } }, { data: { list: [{ volumeId: 5, name: '上卷', chapters: [{ chapterId: 9, chapterTitle: '序' }] }] } }, '旧名', ['9', { volumeId: '5', volumeTitle: '上卷', chapterTitle: '序' }]],
    ['bare list, defaults for missing names', { data: {} }, { data: [{ nodes: [{ id: 4 }, { id: 0, title: '跳过' }] }] }, '作品_7', ['4', { volumeId: '0', volumeTitle: '默认分卷', chapterTitle: '章节_4' }]],
    ['tree field with children', { data: { title: '星河' } }, { data: { tree: [{ id: '2', volumeTitle: '终卷', children: [{ id: 11, title: '尾声' }] }] } }, '星河', ['11', { volumeId: '2', volumeTitle: '终卷', chapterTitle: '尾声' }]],
  ])('%s', (_name, detail, tree, title, [id, entry]) => {
    const names = parseBookNames('7', detail, tree)
    expect(names.bookTitle).toBe(title)
    expect(names.chapters.get(id as string)).toEqual(entry)
    expect([...names.chapters.keys()]).not.toContain('0')
  })
})

describe('backup runs', () => {
  let store: ChapterStore

  beforeEach(() => {
    store = new IndexedDbChapterStore(() => new IDBFactory())
  })
  afterEach(() => {
    vi.useRealTimers()
  })

  function service(host: ReturnType<typeof fakeHost>, api: BackupNamesApi, desktop = true) {
    let tick = 0
    return new BackupService({
      store: () => store,
      isDesktop: () => desktop,
      invoke: host.invoke,
      api,
      now: () => RUN_TIME + tick++ * 1000,
      authorKey: () => 'u1',
      eventTarget: () => undefined,
    })
  }

  it('outside the desktop host reports not supported and writes nothing', async () => {
    await store.saveChapterLocal({ userId: 'u1', bookId: 7, chapterId: 1, title: 'a', textContent: 'x', dirty: true })
    const host = fakeHost()
    const result = await service(host, namesApi({}).api, false).backupAllPendingBooks()
    expect(result).toMatchObject({ supported: false, skipped: true, total: 0 })
    expect(host.calls).toEqual([])
    expect((await store.listLocalChaptersForBackup()).length).toBe(1)
  })

  it('disabled backups skip the run and keep chapters due', async () => {
    await store.saveChapterLocal({ userId: 'u1', bookId: 7, chapterId: 1, title: 'a', textContent: 'x', dirty: true })
    await store.setLocalWritingSettings({ backupEnabled: false, backupDir: '/b' })
    const host = fakeHost()
    const result = await service(host, namesApi({}).api).backupAllPendingBooks()
    expect(result).toMatchObject({ supported: true, skipped: true })
    expect(host.calls.filter((c) => c.cmd === 'write_chapter_backup')).toEqual([])
  })

  it('writes due chapters with service names, one run time, and records the run', async () => {
    const tree = [{ id: 3, title: '第一卷', children: [{ id: 1, title: '开端' }] }]
    await store.saveChapterLocal({ userId: 'u1', bookId: 7, chapterId: 1, title: '本地标题', textContent: '一', localVersion: 2, updatedAt: 100, dirty: true })
    await store.saveChapterLocal({ userId: 'u1', bookId: 7, chapterId: 2, title: '', textContent: '二', localVersion: 5, updatedAt: 200 })
    await store.saveChapterLocal({ userId: 'u2', bookId: 8, chapterId: 9, title: '别书', textContent: '三', updatedAt: 300, localOnly: true })
    const version = async (u: string, b: number, c: number) => (await store.getChapterByIdentity(u, b, c))!.localVersion
    const [v1, v2] = [await version('u1', 7, 1), await version('u1', 7, 2)]
    expect(v1).toBeGreaterThanOrEqual(2)
    const host = fakeHost()
    const names = namesApi({ '7': { title: '星河', tree }, '8': 'missing' })
    const result = await service(host, names.api).backupAllPendingBooks()

    expect(result).toMatchObject({ supported: true, skipped: false, total: 3, success: 3, failed: [] })
    // The default folder replaces the empty setting and is used as the root.
    expect(result.backupDir).toBe('/home/a/Documents/墨栈码字备份')
    const writes = host.calls.filter((c) => c.cmd === 'write_chapter_backup').map((c) => c.args.payload)
    expect(writes.map((w) => [w.bookTitle, w.volumeId, w.volumeTitle, w.chapterId, w.chapterTitle, w.fileStem])).toEqual([
      ['星河', '3', '第一卷', 1, '开端', `20260305-070809-v${v1}`],
      ['星河', '0', '默认分卷', 2, '章节_2', `20260305-070809-v${v2}`],
      ['作品_8', '0', '默认分卷', 9, '别书', '20260305-070809-v1'],
    ])
    expect(writes.every((w) => w.backupAt === RUN_TIME && w.backupDir === result.backupDir)).toBe(true)
    expect(writes[0]).toMatchObject({ textContent: '一', localVersion: v1, updatedAt: 100, bookId: '7' })
    // Book names load once per book.
    expect(names.seen).toEqual([
      ['detail', { id: '7' }],
      ['tree', { bookId: 7 }],
      ['detail', { id: '8' }],
      ['tree', { bookId: 8 }],
    ])
    const prunes = host.calls.filter((c) => c.cmd === 'prune_chapter_backups').map((c) => c.args)
    expect(prunes).toEqual(result.results.map((r) => ({ chapterDir: r.dirPath, retention: 20 })))

    expect(await store.listLocalChaptersForBackup()).toEqual([])
    expect((await store.getChapterByIdentity('u1', 7, 1))?.lastBackedUpAt).toBe(RUN_TIME)
    const settings = await store.getLocalWritingSettings()
    expect(settings.lastBackupAt).toBe(result.lastBackupAt)
    expect(settings.lastBackupAt).toBeGreaterThan(RUN_TIME)
    expect(settings.backupDir).toBe('/home/a/Documents/墨栈码字备份')
  })

  it('collects failures per chapter, keeps going, and leaves failed chapters due', async () => {
    await store.setLocalWritingSettings({ backupDir: '/b', backupRetention: 3, lastBackupAt: 42 })
    for (const id of [1, 2, 3]) {
      await store.saveChapterLocal({ userId: 'u1', bookId: 7, chapterId: id, title: `第${id}章`, textContent: 't', updatedAt: id, dirty: true })
    }
    const host = fakeHost({ write: [1], prune: [2] })
    const result = await service(host, namesApi({}).api).backupAllPendingBooks()
    expect(result.success).toBe(1)
    expect(result.failed).toEqual([
      { chapterId: 1, title: '第1章', message: '磁盘已满 1' },
      { chapterId: 2, title: '第2章', message: '无法删除旧备份' },
    ])
    expect(host.calls.filter((c) => c.cmd === 'prune_chapter_backups').every((c) => c.args.retention === 3)).toBe(true)
    expect((await store.listLocalChaptersForBackup()).map((r) => r.chapterId)).toEqual([1, 2])

    // Nothing written at all: the previous last-backup time stays.
    const allFail = await service(fakeHost({ write: [1, 2] }), namesApi({}).api).backupAllPendingBooks()
    expect(allFail.success).toBe(0)
    expect(allFail.lastBackupAt).toBe((await store.getLocalWritingSettings()).lastBackupAt)
  })

  it('a one-book run covers only that author and book; an edited chapter is due again', async () => {
    await store.setLocalWritingSettings({ backupDir: '/b' })
    await store.saveChapterLocal({ userId: 'u1', bookId: 7, chapterId: 1, title: 'a', textContent: 'x', updatedAt: 10 })
    await store.saveChapterLocal({ userId: 'u1', bookId: 8, chapterId: 2, title: 'b', textContent: 'y', updatedAt: 10 })
    await store.saveChapterLocal({ userId: 'u2', bookId: 7, chapterId: 3, title: 'c', textContent: 'z', updatedAt: 10 })
    const svc = service(fakeHost(), namesApi({}).api)
    const first = await svc.backupCurrentBook(7)
    expect(first.results.map((r) => r.chapterId)).toEqual([1])
    expect(await svc.backupCurrentBook(7)).toMatchObject({ total: 0, success: 0 })

    await store.saveChapterLocal({ userId: 'u1', bookId: 7, chapterId: 1, title: 'a', textContent: 'x2', updatedAt: RUN_TIME + 60_000, localVersion: 4 })
    const host = fakeHost()
    const again = await service(host, namesApi({}).api).backupCurrentBook(7, 'u1')
    expect(again.success).toBe(1)
    expect(host.calls.find((c) => c.cmd === 'write_chapter_backup')?.args.payload.textContent).toBe('x2')
  })
})

describe('snapshot handshake and the exit backup', () => {
  afterEach(() => {
    vi.useRealTimers()
  })

  function withEditor(answer: ((target: EventTarget) => void) | null) {
    const target = new EventTarget()
    if (answer) onWindowEvent('mz-writing-local-snapshot-request', () => answer(target), target)
    return target
  }

  it.each([
    ['editor saved', { success: true }, true],
    ['editor failed', { success: false }, false],
    ['answer without detail', undefined, true],
  ])('%s', async (_name, detail, ok) => {
    // A raw event: the case without a payload stands for a sender outside the typed module.
    const target = withEditor((t) => t.dispatchEvent(new CustomEvent('mz-writing-local-snapshot-done', { detail })))
    const svc = new BackupService({ eventTarget: () => target })
    expect(await svc.snapshotActiveWritingEditor()).toBe(ok)
  })

  it('no editor: waits the full 1200 ms, then reports success and stops listening', async () => {
    vi.useFakeTimers()
    const target = withEditor(null)
    const svc = new BackupService({ eventTarget: () => target })
    let outcome: boolean | undefined
    void svc.snapshotActiveWritingEditor().then((ok) => (outcome = ok))
    await vi.advanceTimersByTimeAsync(1199)
    expect(outcome).toBeUndefined()
    await vi.advanceTimersByTimeAsync(1)
    expect(outcome).toBe(true)
    // A late answer changes nothing.
    emitWindowEventTo(target, 'mz-writing-local-snapshot-done', { success: false })
    expect(outcome).toBe(true)
  })

  it('waits for the work other parts of the page hold the close for, within the same limit', async () => {
    vi.useFakeTimers()
    const target = withEditor((t) => emitWindowEventTo(t, 'mz-writing-local-snapshot-done', { success: true }))
    let sent = false
    onWindowEvent('mz-writing-local-snapshot-request', (request) => request.hold(new Promise((r) => setTimeout(() => r((sent = true)), 500))), target)
    let outcome: boolean | undefined
    void new BackupService({ eventTarget: () => target }).snapshotActiveWritingEditor().then((ok) => (outcome = ok))
    await vi.advanceTimersByTimeAsync(499)
    expect(outcome).toBeUndefined()
    await vi.advanceTimersByTimeAsync(1)
    expect(sent).toBe(true)
    expect(outcome).toBe(true)
    // Work that never ends does not keep the window open past the limit, a failed one does not
    // either, and the editor's failed answer still counts at the limit.
    const stuck = withEditor((t) => emitWindowEventTo(t, 'mz-writing-local-snapshot-done', { success: false }))
    onWindowEvent('mz-writing-local-snapshot-request', (request) => request.hold(new Promise(() => {})), stuck)
    onWindowEvent('mz-writing-local-snapshot-request', (request) => request.hold(Promise.reject(new Error('offline'))), stuck)
    let late: boolean | undefined
    void new BackupService({ eventTarget: () => stuck }).snapshotActiveWritingEditor().then((ok) => (late = ok))
    await vi.advanceTimersByTimeAsync(1199)
    expect(late).toBeUndefined()
    await vi.advanceTimersByTimeAsync(1)
    expect(late).toBe(false)
  })

  it('a late editor answer within the timeout decides', async () => {
    vi.useFakeTimers()
    const target = withEditor((t) => setTimeout(() => emitWindowEventTo(t, 'mz-writing-local-snapshot-done', { success: false }), 800))
    const promise = new BackupService({ eventTarget: () => target }).snapshotActiveWritingEditor()
    await vi.advanceTimersByTimeAsync(800)
    expect(await promise).toBe(false)
  })

  it('a failed snapshot stops the exit backup before any write', async () => {
    const host = fakeHost()
    const target = withEditor((t) => emitWindowEventTo(t, 'mz-writing-local-snapshot-done', { success: false }))
    const store = new IndexedDbChapterStore(() => new IDBFactory())
    await store.saveChapterLocal({ userId: 'u1', bookId: 7, chapterId: 1, title: 'a', textContent: 'x', dirty: true })
    const svc = new BackupService({ store: () => store, isDesktop: () => true, invoke: host.invoke, eventTarget: () => target })
    const result = await svc.backupBeforeExit()
    expect(result.ok).toBe(false)
    expect(result.failed).toEqual([{ chapterId: 0, title: '当前章节', message: '关闭前保存当前章节到本地失败' }])
    expect(host.calls).toEqual([])
  })

  it('exit backup is ok only without failures', async () => {
    const store = new IndexedDbChapterStore(() => new IDBFactory())
    await store.setLocalWritingSettings({ backupDir: '/b' })
    await store.saveChapterLocal({ userId: 'u1', bookId: 7, chapterId: 1, title: 'a', textContent: 'x', dirty: true })
    const make = (fail: number[]) =>
      new BackupService({ store: () => store, isDesktop: () => true, invoke: fakeHost({ write: fail }).invoke, api: namesApi({}).api, eventTarget: () => undefined })
    const bad = await make([1]).backupBeforeExit()
    expect(bad).toMatchObject({ ok: false, failed: [{ chapterId: 1, message: '磁盘已满 1' }] })
    const good = await make([]).backupBeforeExit()
    expect(good).toMatchObject({ ok: true, failed: [] })
    expect(good.run?.success).toBe(1)
  })
})

describe('closing the main window', () => {
  function harness(outcome: 'ok' | 'failed' | 'throws', answer: boolean | 'cannot-ask') {
    const asked: string[] = []
    const destroyed: string[] = []
    let close: (() => void | Promise<void>) | undefined
    let runs = 0
    const service = {
      async backupBeforeExit() {
        runs += 1
        if (outcome === 'throws') throw new Error('boom')
        return outcome === 'ok'
          ? { ok: true, snapshotOk: true, failed: [] }
          : { ok: false, snapshotOk: true, failed: [{ chapterId: 3, title: '第三章', message: '磁盘已满' }] }
      },
    } as unknown as BackupService
    const install = installExitBackup({
      service,
      ask: async (m) => {
        asked.push(m)
        if (answer === 'cannot-ask') throw new Error('no dialog')
        return answer
      },
      onCloseRequested: async (h) => {
        close = h
        return () => (close = undefined)
      },
      getAllWindows: async () => ['main', 'writing-panel-1', 'in-app-browser'],
      destroyWindow: async (label) => {
        if (label === 'writing-panel-1') throw new Error('already gone')
        destroyed.push(label ?? '')
      },
    })
    return { install, asked, destroyed, close: () => close!(), runs: () => runs }
  }

  it.each([
    ['backup ok: quits without asking', 'ok', true, [], ['in-app-browser', 'main']],
    ['failure, author says No: everything stays open', 'failed', false, ['本地备份失败：磁盘已满。是否仍然退出？'], []],
    ['failure, author says Yes: other windows first, then main', 'failed', true, ['本地备份失败：磁盘已满。是否仍然退出？'], ['in-app-browser', 'main']],
    ['backup threw, author says No', 'throws', false, ['关闭前备份失败，是否仍然退出？'], []],
    ['backup threw and no question can be shown: quits', 'throws', 'cannot-ask', ['关闭前备份失败，是否仍然退出？'], ['in-app-browser', 'main']],
  ] as const)('%s', async (_name, outcome, answer, asked, destroyed) => {
    const h = harness(outcome, answer)
    await h.install
    await h.close()
    expect(h.asked).toEqual(asked)
    expect(h.destroyed).toEqual(destroyed)
  })

  it('after "No" a later close runs the backup again; once quitting, further requests are ignored', async () => {
    const h = harness('failed', false)
    await h.install
    await h.close()
    await h.close()
    expect(h.runs()).toBe(2)
    const q = harness('ok', true)
    await q.install
    await q.close()
    await q.close()
    expect(q.runs()).toBe(1)
    expect(q.destroyed).toEqual(['in-app-browser', 'main'])
  })
})
