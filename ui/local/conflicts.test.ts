// @vitest-environment node
// Resolving conflicts against a real mz-service on loopback.
import { existsSync } from 'node:fs'
import { IDBFactory } from 'fake-indexeddb'
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest'
import { ConflictResolver } from './conflicts'
import { IndexedDbChapterStore } from './indexedDbStore'
import { ChapterSyncEngine } from './syncEngine'
import { HttpClient, httpSyncApi } from './testing/httpApi'
import { FaultProxy, serviceBinary, startLocalService, type LocalService } from './testing/service'
import type { ConflictRecord } from './types'

const haveService = existsSync(serviceBinary())
const doc = (text: string) => ({ type: 'doc', content: [{ type: 'paragraph', content: [{ type: 'text', text }] }] })

describe.skipIf(!haveService)('conflict resolution against the service', () => {
  let service: LocalService
  let proxy: FaultProxy
  let direct: HttpClient
  let store: IndexedDbChapterStore
  let engine: ChapterSyncEngine
  let resolver: ConflictResolver
  let bookId = 0
  let phone = 13700000000
  const author = '1'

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
    direct = new HttpClient(service.origin)
    await direct.register(String(phone))
    const client = new HttpClient(proxy.origin, 5000)
    client.token = direct.token
    proxy.mode = 'pass'
    bookId = (await direct.post<{ id: number }>('/writing/book/bookAdd', { title: '冲突书' })).data.id
    store = new IndexedDbChapterStore(() => new IDBFactory())
    engine = new ChapterSyncEngine(store, httpSyncApi(client), { online: () => true, log: () => undefined })
    resolver = new ConflictResolver(engine, {
      chapterAdd: (body) => client.post('/writing/chapter/chapterAdd', body),
      saveContent: (body) => client.post('/writing/chapter/chapterSaveContent', body),
    })
  }, 30_000)

  const copyOf = async (id: number) =>
    (await direct.get('/writing/chapter/chapterDetail', { id })).data as { title: string; textContent: string; contentVersion: number; contentJson: unknown }

  /** A chapter at v2 on the service ("云端") whose local draft ("本地", based on v1) is in conflict. */
  async function conflicted(localTitle = '第一章'): Promise<{ id: number; conflict: ConflictRecord }> {
    const id = (await direct.post<{ id: number }>('/writing/chapter/chapterAdd', { bookId, title: '第一章' })).data.id
    await direct.post('/writing/chapter/chapterSaveContent', { id, title: '第一章', textContent: '原', expectedVersion: 0, runPostProcess: false })
    const draft = await store.saveChapterLocal({
      userId: author, bookId: String(bookId), chapterId: id, title: localTitle, textContent: '本地\n本地第二段',
      contentJson: null, remoteVersion: 1, baseTitle: '第一章', baseTextContent: '原', dirty: true,
    })
    await direct.post('/writing/chapter/chapterSaveContent', { id, title: '云端标题', textContent: '云端', contentJson: doc('云端'), expectedVersion: 1, runPostProcess: false })
    const result = await engine.syncChapter(draft)
    expect(result.state).toBe('conflict')
    return { id, conflict: result.conflict! }
  }

  it('keeps the service copy and saves the dropped local text as a version', async () => {
    const { id, conflict } = await conflicted()
    const outcome = await resolver.resolve(conflict, { action: 'remote' })
    expect(outcome).toMatchObject({ state: 'resolved', toast: '已使用云端版本', remoteVersion: 2 })
    expect(await store.getConflict(author, bookId, id)).toBeNull()
    expect(await store.getChapterByIdentity(author, bookId, id)).toMatchObject({
      title: '云端标题', textContent: '云端', dirty: false, conflict: false, remoteVersion: 2, baseTextContent: '云端',
    })
    const versions = await store.listChapterVersions(author, bookId, id)
    expect(versions.map((v) => v.remark).sort()).toEqual(['云端快照', '冲突处理：放弃本地版本前快照'])
    expect(versions.find((v) => v.source === 'local')).toMatchObject({ textContent: '本地\n本地第二段', remoteVersion: 1 })
    expect((await copyOf(id)).contentVersion).toBe(2)
  })

  it('keeps the local text: stays pending while unreachable, resolves once the network is back', async () => {
    const { id, conflict } = await conflicted()
    proxy.mode = 'down'
    const pending = await resolver.resolve(conflict, { action: 'local' })
    expect(pending?.state).toBe('pending')
    // The kept text is the record now, based on the service's copy, and waits in the outbox.
    const kept = { textContent: '本地\n本地第二段', remoteVersion: 2, baseTextContent: '云端', dirty: true, conflict: false }
    expect(pending?.state === 'pending' && pending.record).toMatchObject(kept)
    expect(pending?.state === 'pending' && pending.conflict.local).toMatchObject({ textContent: '本地\n本地第二段' })
    expect(await store.getChapterByIdentity(author, bookId, id)).toMatchObject(kept)
    expect((await store.listSyncActions()).map((a) => a.payload.textContent)).toEqual(['本地\n本地第二段'])
    expect(await store.getConflict(author, bookId, id)).not.toBeNull()
    proxy.mode = 'pass'
    const outcome = await resolver.resolve(conflict, { action: 'local' })
    expect(outcome).toMatchObject({ state: 'resolved', toast: '已使用本地版本覆盖云端', remoteVersion: 3 })
    expect(await copyOf(id)).toMatchObject({ textContent: '本地\n本地第二段', contentVersion: 3 })
    // the service got a document built from the text, since the local side had none
    expect((await copyOf(id)).contentJson).toEqual({
      type: 'doc',
      content: [
        { type: 'paragraph', content: [{ type: 'text', text: '本地' }] },
        { type: 'paragraph', content: [{ type: 'text', text: '本地第二段' }] },
      ],
    })
    expect(await store.getConflict(author, bookId, id)).toBeNull()
    expect(await store.getChapterByIdentity(author, bookId, id)).toMatchObject({ dirty: false, conflict: false, remoteVersion: 3 })
  })

  it('saves an empty merge as an empty chapter with one empty paragraph', async () => {
    const { id, conflict } = await conflicted()
    const outcome = await resolver.resolve(conflict, { action: 'merge', title: '  ', textContent: '' })
    expect(outcome).toMatchObject({ state: 'resolved', toast: '合并结果已保存' })
    expect(await copyOf(id)).toMatchObject({ title: '第一章', textContent: '', contentJson: { type: 'doc', content: [{ type: 'paragraph' }] } })
    // Both texts the merge replaced stay on the machine.
    const versions = await store.listChapterVersions(author, bookId, id)
    expect(versions.map((v) => [v.source, v.remark, v.textContent]).sort()).toEqual([
      ['local', '冲突处理：放弃本地版本前快照', '本地\n本地第二段'],
      ['remote', '云端快照', '云端'],
    ])
  })

  it('keeps no extra version when the merge is the local text itself', async () => {
    const { id, conflict } = await conflicted()
    const outcome = await resolver.resolve(conflict, { action: 'merge', title: '第一章', textContent: '本地\n本地第二段' })
    expect(outcome).toMatchObject({ state: 'resolved' })
    expect((await store.listChapterVersions(author, bookId, id)).map((v) => v.remark)).toEqual(['云端快照'])
  })

  it('reports a new conflict when the service moved again during the merge', async () => {
    const { id, conflict } = await conflicted()
    await direct.post('/writing/chapter/chapterSaveContent', { id, title: '云端标题', textContent: '云端又改了', expectedVersion: 2, runPostProcess: false })
    const outcome = await resolver.resolve(conflict, { action: 'merge', title: '合并', textContent: '合并后的文字' })
    expect(outcome?.state).toBe('conflict')
    expect(outcome?.state === 'conflict' && outcome.conflict.remote).toMatchObject({ textContent: '云端又改了', remoteVersion: 3 })
  })

  it('saves the local text as a new chapter titled after the service when the local title is empty', async () => {
    const { id, conflict } = await conflicted('')
    const outcome = await resolver.resolve(conflict, { action: 'copy' })
    expect(outcome).toMatchObject({ state: 'resolved', toast: '本地版本已另存为新章节' })
    const newId = outcome?.state === 'resolved' ? outcome.newChapterId! : 0
    expect(await copyOf(newId)).toMatchObject({ title: '云端标题（本地副本）', textContent: '本地\n本地第二段', contentVersion: 1 })
    expect(await store.getChapterByIdentity(author, bookId, id)).toMatchObject({ textContent: '云端', conflict: false })
    const remarks = (await store.listChapterVersions(author, bookId, id)).map((v) => v.remark).sort()
    expect(remarks).toEqual(['云端快照', '冲突处理：另存为新章节', '冲突处理：放弃本地版本前快照'])
  })

  it.each<['local' | 'remote' | 'merge' | 'copy', 'service' | 'version']>([
    ['local', 'service'],
    ['remote', 'version'],
    ['merge', 'version'],
    ['copy', 'service'],
  ])('"%s" starts from the chapter record when text reached it after the conflict was stored', async (action, where) => {
    const { id, conflict } = await conflicted()
    // Typed after the refused save went out; the dialog still shows the older local side.
    const record = await store.getChapterByIdentity(author, bookId, id)
    await store.saveChapterLocal({ ...record!, textContent: '本地\n本地第二段\n迟到的一句', updatedAt: Date.now() + 1 }, { keepConflict: true })
    const outcome = await resolver.resolve(conflict, { action, title: '合并', textContent: '合并后的文字' })
    expect(outcome?.state).toBe('resolved')
    const versions = (await store.listChapterVersions(author, bookId, id)).map((v) => v.textContent)
    if (where === 'version') expect(versions).toContain('本地\n本地第二段\n迟到的一句')
    else if (action === 'local') expect((await copyOf(id)).textContent).toBe('本地\n本地第二段\n迟到的一句')
    else expect((await copyOf(outcome?.state === 'resolved' ? outcome.newChapterId! : 0)).textContent).toBe('本地\n本地第二段\n迟到的一句')
    expect(await store.getConflict(author, bookId, id)).toBeNull()
  })

  it('refuses a choice from a conflict that is no longer the stored one and answers the stored one', async () => {
    const { id, conflict } = await conflicted()
    await direct.post('/writing/chapter/chapterSaveContent', { id, title: '云端标题', textContent: '云端第三版', expectedVersion: 2, runPostProcess: false })
    const again = await engine.syncChapter((await store.getChapterByIdentity(author, bookId, id))!)
    expect(again.state).toBe('conflict')
    const before = await store.getChapterByIdentity(author, bookId, id)
    const outcome = await resolver.resolve(conflict, { action: 'remote' })
    expect(outcome).toMatchObject({ state: 'conflict', refused: true, conflict: { remote: { textContent: '云端第三版', remoteVersion: 3 } } })
    // Nothing was done: the record is as it was and no local version was taken.
    expect(await store.getChapterByIdentity(author, bookId, id)).toEqual(before)
    expect((await store.listChapterVersions(author, bookId, id)).filter((v) => v.source === 'local')).toEqual([])
  })

  it('answers "stale" for a conflict settled meanwhile: the pending choice went out with a later sync', async () => {
    const { id, conflict } = await conflicted()
    proxy.mode = 'down'
    expect((await resolver.resolve(conflict, { action: 'merge', title: '第一章', textContent: '合并稿' }))?.state).toBe('pending')
    proxy.mode = 'pass'
    // The next sync of the chapter (the editor's, or a flush) delivers the kept text and drops the conflict.
    expect((await engine.syncChapter((await store.getChapterByIdentity(author, bookId, id))!)).state).toBe('synced')
    expect(await store.getConflict(author, bookId, id)).toBeNull()
    const outcome = await resolver.resolve(conflict, { action: 'remote' })
    expect(outcome?.state).toBe('stale')
    expect(await copyOf(id)).toMatchObject({ textContent: '合并稿', contentVersion: 3 })
    expect(await store.getChapterByIdentity(author, bookId, id)).toMatchObject({ textContent: '合并稿', dirty: false })
  })

  it('leaves a kept text whose send broke off as the pending record, queued, with the failure', async () => {
    const { id, conflict } = await conflicted()
    // Refused without the service's copy, which then cannot be fetched.
    const api = { ...httpSyncApi(direct), saveContent: () => Promise.reject({ statusCode: 409 }), chapterDetail: () => Promise.reject(new TypeError('socket hang up')) }
    const broken = new ChapterSyncEngine(store, api, { online: () => true, log: () => undefined })
    const outcome = await new ConflictResolver(broken, { chapterAdd: async () => undefined, saveContent: async () => undefined }).resolve(conflict, {
      action: 'merge',
      title: '第一章',
      textContent: '合并稿',
    })
    expect(outcome).toMatchObject({ state: 'pending', record: { textContent: '合并稿', dirty: true }, error: { message: 'socket hang up' } })
    expect(await store.getChapterByIdentity(author, bookId, id)).toMatchObject({ textContent: '合并稿', dirty: true })
    expect((await store.listSyncActions()).map((a) => a.payload.textContent)).toEqual(['合并稿'])
  })

  it('ignores a second resolution while one runs, and a missing conflict', async () => {
    const { conflict } = await conflicted()
    const first = resolver.resolve(conflict, { action: 'remote' })
    expect(await resolver.resolve(conflict, { action: 'local' })).toBeNull()
    expect((await first)?.state).toBe('resolved')
    expect(await resolver.resolve(null, { action: 'remote' })).toBeNull()
  })
})
