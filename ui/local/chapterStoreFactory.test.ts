import { IDBFactory } from 'fake-indexeddb'
import { afterEach, describe, expect, it } from 'vitest'
import { getChapterStore, resetChapterStoreForTests } from './chapterStore'
import { DatabaseChapterStore } from './databaseStore'
import { IndexedDbChapterStore } from './indexedDbStore'
import { SqlFacility } from './testing/sqlFacility'

const globals = globalThis as { __MZ_IPC__?: unknown; indexedDB?: unknown }

describe('the shared chapter store', () => {
  afterEach(() => {
    delete globals.__MZ_IPC__
    delete globals.indexedDB
    resetChapterStoreForTests()
  })

  it('uses IndexedDB outside the host and hands out one instance', async () => {
    globals.indexedDB = new IDBFactory()
    const store = getChapterStore()
    expect(store).toBeInstanceOf(IndexedDbChapterStore)
    expect(getChapterStore()).toBe(store)
    await store.saveChapterLocal({ userId: 'guest', bookId: 1, chapterId: 2, title: '浏览器里' })
    expect((await getChapterStore().getChapter(2))?.title).toBe('浏览器里')
  })

  it('uses the host database through the bridge inside the host', async () => {
    const facility = await SqlFacility.create()
    globals.__MZ_IPC__ = { invoke: facility.invoke, label: 'main', handlers: new Map(), deliver: () => undefined }
    const store = getChapterStore()
    expect(store).toBeInstanceOf(DatabaseChapterStore)
    await store.saveChapterLocal({ userId: 'guest', bookId: 1, chapterId: 2, title: '桌面里' })
    expect(facility.calls[0]).toEqual({ cmd: 'plugin:sql|load', args: { db: 'sqlite:mz-writing.db' } })
    expect(facility.database.exec('SELECT count(*) FROM chapter_contents')[0].values[0][0]).toBe(1)
  })
})
