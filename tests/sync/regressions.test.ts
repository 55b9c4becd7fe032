// Fixed sequences that once lost typed text, run by two machines of one author (machine a on the
// IndexedDB store, machine b on the database store) against a real service:
// - text typed while a save is being refused, then a choice in the conflict dialog;
// - a merge whose save could not go out ("pending"), then anything that came after it.
// Each ends by settling the network and checking that every marker that reached a disk is on the
// service (text or history) or in a local version, and that no conflict record is left behind.
import { afterEach, describe, expect, it } from 'vitest'
import { mark, Scenario, type Step } from './harness/scenario'

let scenario: Scenario | null = null

afterEach(async () => {
  await scenario?.tearDown()
  scenario = null
})

async function start(): Promise<Scenario> {
  scenario = new Scenario({})
  await scenario.setUp()
  return scenario
}

async function finish(s: Scenario) {
  await s.settle()
  await s.checkFinal()
}

async function localVersions(s: Scenario, m: 'a' | 'b'): Promise<string> {
  return (await s.onDisk(m)).versions
}

// Chapter 1 of the book is index 0, chapter 2 index 1.
const refusedWhileTyping = (wait: number): Step[] => [
  { kind: 'title', m: 'a', marker: 't1' },
  { kind: 'open', m: 'a', chapter: 1 },
  { kind: 'type', m: 'b', marker: 'b3', at: 1 },
  { kind: 'mode', m: 'b', via: 'button' },
  { kind: 'typeDuringSave', m: 'b', marker: 'b5', save: 'sync', wait },
]

describe('text typed while a save is being refused', () => {
  it.each([0, 3])('goes to the service with "使用本地版本" (typed after %i turns)', async (wait) => {
    const s = await start()
    await s.run(refusedWhileTyping(wait))
    const b = s.machines.b.session
    expect(b.state.conflict).not.toBeNull()
    // The dialog shows the newest local text, with the words typed while the refusal came back.
    expect(b.state.conflict!.local.textContent).toContain(mark('b5'))
    await s.run([{ kind: 'choose', m: 'b', action: 'local', keep: 'local', marker: 'm6' }])
    expect(b.state.conflict).toBeNull()
    const service = await s.onService()
    expect(service).toContain(mark('b3'))
    expect(service).toContain(mark('b5'))
    await finish(s)
  })

  it('is kept as a local version by "使用云端版本" after the network dropped and the automatic save only queued it', async () => {
    const s = await start()
    await s.run([
      { kind: 'title', m: 'a', marker: 't1' },
      { kind: 'open', m: 'a', chapter: 1 },
      { kind: 'type', m: 'b', marker: 'b3', at: 1 },
      { kind: 'typeDuringSave', m: 'b', marker: 'b4', save: 'sync', wait: 2 },
      { kind: 'net', m: 'b', down: true },
      { kind: 'tick', m: 'b', ms: 2000 },
      { kind: 'choose', m: 'b', action: 'remote', keep: 'remote', marker: 'm7' },
    ])
    const versions = await localVersions(s, 'b')
    expect(versions).toContain(mark('b3'))
    expect(versions).toContain(mark('b4'))
    // The machine took the service's text and is in step with it.
    expect(s.machines.b.editor.title).toContain(mark('t1'))
    expect(s.machines.b.session.state.conflict).toBeNull()
    await finish(s)
  })
})

// Up to the choice that cannot go out: b's save reaches the service, a's is refused, a's
// connection drops (the system still says online) and a saves a merge with new words.
const pendingMerge: Step[] = [
  { kind: 'type', m: 'b', marker: 'b0', at: 1 },
  { kind: 'save', m: 'b' },
  { kind: 'type', m: 'a', marker: 'a2', at: 1 },
  { kind: 'save', m: 'a' },
  { kind: 'net', m: 'a', down: true },
  { kind: 'choose', m: 'a', action: 'merge', keep: 'both', marker: 'm5' },
]

describe('a merge that ends "pending"', () => {
  it('is the editor\'s text and base, and the dialog\'s local side', async () => {
    const s = await start()
    await s.run(pendingMerge)
    const a = s.machines.a
    expect(a.lastState).toBe('pending')
    expect(a.session.state.conflictVisible).toBe(true)
    expect(a.editor.body).toContain(mark('m5'))
    expect(a.editor.body).toContain(mark('b0'))
    expect(a.session.state.conflict!.local.textContent).toBe(a.editor.body)
    // Based on the service's copy that the merge was made against.
    expect(a.session.basis.base.textContent).toContain(mark('b0'))
    expect(a.session.basis.base.textContent).not.toContain(mark('a2'))
    await finish(s)
  })

  it.each<[string, Step[]]>([
    ['"使用云端版本" in the dialog still open', [{ kind: 'choose', m: 'a', action: 'remote', keep: 'remote', marker: 'm6' }]],
    ['"使用本地版本" in the dialog still open', [{ kind: 'choose', m: 'a', action: 'local', keep: 'local', marker: 'm6' }]],
    ['another merge', [{ kind: 'choose', m: 'a', action: 'merge', keep: 'remote', marker: 'm6' }]],
    ['"另存为新章节"', [{ kind: 'choose', m: 'a', action: 'copy', keep: 'local', marker: 'm6' }]],
    ['the network coming back', [{ kind: 'net', m: 'a', down: false }, { kind: 'online', m: 'a' }]],
    ['"同步" once the network is back', [{ kind: 'net', m: 'a', down: false }, { kind: 'sync', m: 'a' }]],
    ['Ctrl+S', [{ kind: 'save', m: 'a' }]],
    ['typing', [{ kind: 'dismiss', m: 'a' }, { kind: 'type', m: 'a', marker: 'a6', at: 1 }, { kind: 'tick', m: 'a', ms: 2000 }]],
    ['reopening the chapter', [{ kind: 'open', m: 'a', chapter: 0 }]],
    ['switching the sync mode twice', [{ kind: 'mode', m: 'a', via: 'button' }, { kind: 'net', m: 'a', down: false }, { kind: 'mode', m: 'a', via: 'settings' }]],
    ['a restart of the machine', [{ kind: 'crash', m: 'a' }, { kind: 'net', m: 'a', down: false }, { kind: 'sync', m: 'a' }]],
    ['b saving again first', [{ kind: 'type', m: 'b', marker: 'b6', at: 1 }, { kind: 'save', m: 'b' }, { kind: 'net', m: 'a', down: false }, { kind: 'online', m: 'a' }]],
  ])('is not overwritten by %s', async (_name, after) => {
    const s = await start()
    await s.run([...pendingMerge, ...after])
    const disk = await s.onDisk('a')
    const places = [await s.onService(), disk.versions, disk.text].map((text) => text.includes(mark('m5')))
    // Wherever the later steps took it, the merged text is on the service, in a local version or
    // still in the chapter record waiting to go out.
    expect(places).toContain(true)
    await finish(s)
    expect(await s.onService()).toContain(mark('b0'))
  })

  it('goes out with the network, closes the dialog with its own toast and leaves no conflict record', async () => {
    const s = await start()
    await s.run([...pendingMerge, { kind: 'net', m: 'a', down: false }, { kind: 'online', m: 'a' }])
    const a = s.machines.a
    expect(await s.onService()).toContain(mark('m5'))
    expect(a.session.state.conflict).toBeNull()
    expect(a.session.state.conflictVisible).toBe(false)
    expect(a.toasts).toContainEqual(['success', '合并结果已保存'])
    expect(a.lastState).toBe('synced')
    const store = a.store
    for (const id of s.chapters) expect(await store.getConflict(a.options.author, a.options.bookId, id)).toBeNull()
    await finish(s)
  })
})
