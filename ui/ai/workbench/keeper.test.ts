// @vitest-environment node
// The workbench's saves against a real mz-service on loopback, with the chapter store on fake
// IndexedDB: text goes out with the version it was based on, and text another device saved
// meanwhile makes a conflict that keeps both sides.
import { existsSync } from 'node:fs'
import { IDBFactory } from 'fake-indexeddb'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { normalizeError } from '@/core/errors'
import { ChapterSyncEngine, IndexedDbChapterStore, type SyncApi } from '@/local'
import { serviceBinary, startService, type RunningService } from '../../../tests/e2e/support/service'
import { ChapterKeeper } from './keeper'

/** The service's calls in node, failing with the request layer's error objects. */
class Client {
  token = ''
  constructor(private readonly origin: string) {}
  async call<T>(method: 'GET' | 'POST', path: string, payload: Record<string, unknown> = {}): Promise<{ data: T }> {
    const query = method === 'GET' ? `?${new URLSearchParams(Object.entries(payload).map(([k, v]) => [k, String(v)]))}` : ''
    const res = await fetch(`${this.origin}/api${path}${query}`, {
      method,
      headers: { 'content-type': 'application/json', ...(this.token ? { authorization: this.token } : {}) },
      body: method === 'POST' ? JSON.stringify(payload) : undefined,
    })
    const body = await res.json()
    if (!res.ok || body.code !== 200) throw normalizeError({ message: String(body?.msg ?? ''), response: { status: res.status, data: body } })
    return body
  }
  get = <T>(path: string, params?: Record<string, unknown>) => this.call<T>('GET', path, params)
  post = <T>(path: string, body?: Record<string, unknown>) => this.call<T>('POST', path, body)
  async register(phone: string) {
    this.token = (await this.post<{ token: string }>('/user/login/register', { phone, password: 'secret-pass-1', loginPlatform: 'pc' })).data.token
  }
}

const syncApi = (client: Client): SyncApi => ({
  ping: () => client.get('/writing/sync/ping'),
  saveContent: (body) => client.post('/writing/chapter/chapterSaveContent', { ...body }),
  chapterDetail: (id) => client.get('/writing/chapter/chapterDetail', { id }),
})

const haveService = existsSync(serviceBinary())

describe.skipIf(!haveService)('workbench saves', () => {
  let service: RunningService
  beforeAll(async () => {
    service = await startService({ env: {}, ui: false })
  }, 60_000)
  afterAll(async () => {
    await service?.stop()
  }, 30_000)

  it('sends the version it read, and a save over newer text becomes a conflict that keeps both texts', async () => {
    const client = new Client(service.origin)
    await client.register('13811110001')
    const bookId = (await client.post<{ id: number }>('/writing/book/bookAdd', { title: '雾港' })).data.id
    const chapterId = (await client.post<{ id: number }>('/writing/chapter/chapterAdd', { bookId, title: '第一章' })).data.id
    const store = new IndexedDbChapterStore(() => new IDBFactory())
    const engine = new ChapterSyncEngine(store, syncApi(client), { online: () => true, log: () => undefined })
    const keeper = new ChapterKeeper(engine, () => '1', () => String(bookId))

    expect((await keeper.open(chapterId)).version).toBe(0)
    const first = await keeper.save('第一章', '沈青推开门。', true)
    expect(first.state).toBe('synced')

    // Another device writes the chapter meanwhile.
    const detail = (await client.get<{ contentVersion: number }>('/writing/chapter/chapterDetail', { id: chapterId })).data
    await client.post('/writing/chapter/chapterSaveContent', {
      id: chapterId,
      title: '第一章',
      textContent: '另一台电脑上写的一段。',
      expectedVersion: detail.contentVersion,
      runPostProcess: false,
    })

    const second = await keeper.save('第一章', '沈青推开门。\n\n门外站着一个人。', true)
    expect(second.state).toBe('conflict')
    const conflict = second.state === 'conflict' ? second.conflict : null
    expect(conflict?.local.textContent).toBe('沈青推开门。\n\n门外站着一个人。')
    expect(conflict?.remote.textContent).toBe('另一台电脑上写的一段。')
    // Neither text is lost: the service keeps its own, the local record the generated one.
    const remote = (await client.get<{ textContent: string }>('/writing/chapter/chapterDetail', { id: chapterId })).data
    expect(remote.textContent).toBe('另一台电脑上写的一段。')
    const local = await store.getChapterByIdentity('1', String(bookId), chapterId)
    expect(local?.textContent).toBe('沈青推开门。\n\n门外站着一个人。')
    expect(local?.conflict).toBe(true)

    // Text streamed into the chapter is kept locally before any save.
    await keeper.keepLocal('第一章', '沈青推开门。\n\n门外站着一个人。他')
    expect((await store.getChapterByIdentity('1', String(bookId), chapterId))?.textContent).toBe('沈青推开门。\n\n门外站着一个人。他')
  })
})
