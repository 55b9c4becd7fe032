// The chapter session on its own, against a real service: machine a is the one looked at,
// machine b the author's other device. The editor is plain text and the save timers run on the
// test's clock.
import { afterEach, describe, expect, it } from 'vitest'
import { CONFLICT_CHANGED_TEXT, CONFLICT_SETTLED_TEXT } from '@/writing/editor/chapterSession'
import { Scenario } from './harness/scenario'

let scenario: Scenario | null = null

afterEach(async () => {
  await scenario?.tearDown()
  scenario = null
})

async function start(): Promise<Scenario> {
  scenario = new Scenario({ checkEveryStep: false })
  await scenario.setUp()
  return scenario
}

/** Machine b writes `line` into chapter `index` and saves it to the service. */
async function otherDeviceWrites(s: Scenario, index: number, line: string) {
  const b = s.machines.b
  if (b.session.state.chapterId !== s.chapters[index]) await s.open('b', s.chapters[index])
  b.type(line)
  await b.session.save({ silent: false })
  await b.session.idle()
}

/** Chapter 2 changed on machine a in local-only mode (queued), then on the other device; a is back on chapter 1 in auto mode. */
async function queuedConflictInChapter2(s: Scenario) {
  const a = s.machines.a
  await s.open('a', s.chapters[1])
  await a.session.toggleSyncMode()
  a.type('本机第二章')
  await a.session.save({ silent: true })
  await s.open('a', s.chapters[0])
  await otherDeviceWrites(s, 1, '另一台的第二章')
  const key = `${a.options.author}:${a.options.bookId}:${s.chapters[1]}:save_content`
  expect((await a.store.listSyncActions()).map((action) => action.id)).toContain(key)
  a.session.state.syncMode = 'auto'
  await a.engine.setSyncMode('auto')
}

describe('chapter session', () => {
  it('loads the service copy, writes typing locally after 160 ms and sends it after 2000 ms', async () => {
    const s = await start()
    const a = s.machines.a
    expect(a.editor.text()).toEqual({ title: '第1章', textContent: '开篇1' })
    expect(a.lastState).toBe('synced')
    expect(a.session.basis.version).toBe(1)

    a.type('风起')
    expect(a.session.hasUnsavedChanges()).toBe(true)
    a.timers.advance(159)
    await a.session.idle()
    const key = [a.options.author, a.options.bookId, s.chapters[0]] as const
    expect((await a.store.getChapterByIdentity(...key))?.textContent).toBe('开篇1')
    a.timers.advance(1)
    await a.session.idle()
    expect(await a.store.getChapterByIdentity(...key)).toMatchObject({ textContent: '开篇1\n风起', dirty: true })
    expect(a.lastState).toBe('local_saved')

    a.timers.advance(1840)
    await a.session.idle()
    expect(a.lastState).toBe('synced')
    expect(a.session.basis).toMatchObject({ version: 2, base: { textContent: '开篇1\n风起' } })
    expect(a.session.hasUnsavedChanges()).toBe(false)
    expect(await a.store.getChapterByIdentity(...key)).toMatchObject({ dirty: false, remoteVersion: 2 })
    expect(a.session.currentText(s.chapters[0])).toBe('开篇1\n风起')
    expect(a.session.currentText(s.chapters[1])).toBeNull()
  })

  it('keeps the base of a chapter opened while the save of the one before was on its way', async () => {
    const s = await start()
    const a = s.machines.a
    a.type('第一章的新句')
    a.timers.advance(2000)
    await a.session.open(s.chapters[1])
    await a.session.idle()
    expect(await s.onService()).toContain('开篇1\n第一章的新句')
    expect(a.editor.body).toBe('开篇2')
    expect(a.session.basis).toMatchObject({ version: 1, base: { textContent: '开篇2' } })
    expect(a.session.hasUnsavedChanges()).toBe(false)
  })

  it('keeps typing on the machine in local-only mode, opens from it without the network, and sends it back in auto mode', async () => {
    const s = await start()
    const a = s.machines.a
    expect(await a.session.toggleSyncMode()).toBe('local_only')
    a.type('只在本机')
    a.timers.advance(5000)
    await a.session.idle()
    expect(a.lastState).toBe('local_only')
    expect(await s.onService()).not.toContain('只在本机')

    s.nets.a.down = true
    await a.session.open(s.chapters[0])
    expect(a.editor.body).toBe('开篇1\n只在本机')
    expect(a.lastState).toBe('local_only')

    s.nets.a.down = false
    expect(await a.session.toggleSyncMode()).toBe('auto')
    await a.session.idle()
    expect(a.lastState).toBe('synced')
    expect(await s.onService()).toContain('开篇1\n只在本机')
  })

  it('reports a failed load in auto mode and saves nothing while no chapter is loaded', async () => {
    const s = await start()
    const a = s.machines.a
    s.nets.a.down = true
    await a.session.open(s.chapters[1])
    expect(a.errors.map(([fallback]) => fallback)).toEqual(['加载章节内容失败'])
    expect(a.states.at(-1)).toEqual(['error', '加载失败'])
    expect(a.session.ready()).toBe(false)
    expect(a.session.draft()).toBeNull()
    expect(await a.session.ensurePersisted()).toBe(true)
  })

  it('shows a refused save in the dialog with the newest local text, and "使用云端版本" puts the service text in the editor', async () => {
    const s = await start()
    const a = s.machines.a
    await otherDeviceWrites(s, 0, '乙设备的一句')
    a.type('甲设备的一句')
    const saving = a.session.save({ silent: false })
    a.type('等回复时又写一句')
    a.timers.advance(160)
    expect(await saving).toBe(false)
    await a.session.idle()
    expect(a.lastState).toBe('conflict')
    expect(a.session.state.conflictVisible).toBe(true)
    expect(a.session.state.conflict?.local.textContent).toBe('开篇1\n甲设备的一句\n等回复时又写一句')
    expect(a.session.state.conflict?.remote.textContent).toBe('开篇1\n乙设备的一句')

    await a.session.resolve({ action: 'remote' })
    expect(a.toasts).toContainEqual(['success', '已使用云端版本'])
    expect(a.session.state.conflict).toBeNull()
    expect(a.editor.body).toBe('开篇1\n乙设备的一句')
    expect(a.session.basis).toMatchObject({ version: 2, base: { textContent: '开篇1\n乙设备的一句' } })
    expect(a.lastState).toBe('synced')
    expect((await s.onDisk('a')).versions).toContain('开篇1\n甲设备的一句\n等回复时又写一句')
  })

  it('resolves a conflict of another chapter met while sending everything, leaving the open chapter alone', async () => {
    const s = await start()
    const a = s.machines.a
    await queuedConflictInChapter2(s)
    a.type('第一章新句')
    await a.session.syncNow()
    await a.session.idle()
    expect(a.session.state.conflict?.chapterId).toBe(s.chapters[1])
    const basis = a.session.basis
    await a.session.resolve({ action: 'local' })
    expect(a.toasts).toContainEqual(['success', '已使用本地版本覆盖云端'])
    expect(a.editor.body).toBe('开篇1\n第一章新句')
    expect(a.session.basis).toEqual(basis)
    expect(a.lastState).toBe('synced')
    expect(await s.onService()).toContain('开篇2\n本机第二章')
  })

  it('refuses a choice from a conflict that changed, showing the stored one instead', async () => {
    const s = await start()
    const a = s.machines.a
    await otherDeviceWrites(s, 0, '乙一')
    a.type('甲一')
    await a.session.save({ silent: false })
    await a.session.idle()
    const first = a.session.state.conflict!
    // The dialog still shows the first conflict while another refused save stored a newer one.
    await otherDeviceWrites(s, 0, '乙二')
    await a.engine.syncChapter(a.session.draft()!)
    await a.session.resolve({ action: 'remote' })
    expect(a.toasts).toContainEqual(['warning', CONFLICT_CHANGED_TEXT])
    expect(a.session.state.conflict?.remote.textContent).toBe('开篇1\n乙一\n乙二')
    expect(a.session.state.conflict).not.toBe(first)
    expect(a.editor.body).toBe('开篇1\n甲一')
    expect(a.lastState).toBe('conflict')
  })

  it('closes the dialog on a conflict that was settled meanwhile, doing nothing', async () => {
    const s = await start()
    const a = s.machines.a
    await queuedConflictInChapter2(s)
    await a.session.syncNow()
    await a.session.idle()
    const conflict = a.session.state.conflict!
    expect(conflict.chapterId).toBe(s.chapters[1])
    // Another window of the program took the service's text meanwhile.
    const record = await a.store.getChapterByIdentity(conflict.userId, conflict.bookId, conflict.chapterId)
    await a.store.saveChapterLocal({ ...record!, textContent: conflict.remote.textContent, remoteVersion: conflict.remote.remoteVersion, dirty: false, conflict: false })
    await a.store.clearConflict(conflict.userId, conflict.bookId, conflict.chapterId)
    await a.session.resolve({ action: 'local' })
    expect(a.toasts).toContainEqual(['info', CONFLICT_SETTLED_TEXT])
    expect(a.session.state.conflict).toBeNull()
    expect(a.session.state.conflictVisible).toBe(false)
    expect(await s.onService()).not.toContain('开篇2\n本机第二章')
    expect(a.editor.body).toBe('开篇1')
  })
})
