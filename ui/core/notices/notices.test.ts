import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { SocketKeeper, noticeSocketUrl } from './socketKeeper'
import { NoticeCenter } from './noticeCenter'
import { badgeText, feedbackContext, feedbackPreview, formatNoticeTime, noticeIcon } from './noticeFormat'
import { useUserStore } from '../stores/user'
import { resetRequestState } from '../request'
import { sendJson, eventually, startServer, useOrigin, type TestServer } from '../testing/httpServer'

/** A socket stand-in the keeper drives; the test plays the service's side. */
class FakeSocket {
  static made: FakeSocket[] = []
  onopen: ((e: Event) => void) | null = null
  onmessage: ((e: MessageEvent) => void) | null = null
  onclose: ((e: CloseEvent) => void) | null = null
  onerror: ((e: Event) => void) | null = null
  closed = false
  constructor(
    public url: string,
    public protocols: string[] = [],
  ) {
    FakeSocket.made.push(this)
  }
  open() {
    this.onopen?.(new Event('open'))
  }
  receive(data: string) {
    this.onmessage?.({ data } as MessageEvent)
  }
  drop() {
    this.closed = true
    this.onclose?.({} as CloseEvent)
  }
  fail() {
    this.onerror?.(new Event('error'))
  }
  close() {
    if (this.closed) return
    this.closed = true
    this.onclose?.({} as CloseEvent)
  }
}

const create = (url: string, protocols: string[]) => new FakeSocket(url, protocols) as unknown as WebSocket

describe('notice socket address', () => {
  it.each([
    ['https://api.mozhan.test', 'wss://api.mozhan.test/ws/notice'],
    ['http://127.0.0.1:4415', 'ws://127.0.0.1:4415/ws/notice'],
    ['http://127.0.0.1:4415/', 'ws://127.0.0.1:4415/ws/notice'],
    ['https://x.test/service/', 'wss://x.test/service/ws/notice'],
    ['https://x.test/service/ws/notice?token=1', 'wss://x.test/service/ws/notice'],
    ['mz://app', 'ws://app/ws/notice'],
    ['', ''],
    ['not a url', ''],
  ])('%s → %s', (origin, want) => {
    expect(noticeSocketUrl(origin)).toBe(want)
  })
})

describe('socket keeper', () => {
  beforeEach(() => {
    FakeSocket.made = []
    vi.useFakeTimers()
  })
  afterEach(() => {
    vi.useRealTimers()
  })

  it('reconnects every 3000 ms after each close, with no growing delay, until closed', () => {
    const opened: number[] = []
    const keeper = new SocketKeeper(() => 'ws://svc/ws/notice', {
      reconnectInterval: 3000,
      createSocket: create,
      onOpen: () => opened.push(FakeSocket.made.length),
    })
    keeper.connect()
    keeper.connect() // a second connect while a socket exists opens nothing
    expect(FakeSocket.made).toHaveLength(1)
    FakeSocket.made[0].open()
    expect(keeper.connected).toBe(true)

    for (let round = 1; round <= 3; round++) {
      FakeSocket.made[round - 1].drop()
      expect(keeper.connected).toBe(false)
      vi.advanceTimersByTime(2999)
      expect(FakeSocket.made).toHaveLength(round)
      vi.advanceTimersByTime(1)
      expect(FakeSocket.made).toHaveLength(round + 1)
    }
    FakeSocket.made[3].fail() // an error closes the socket, which schedules the next attempt
    expect(FakeSocket.made[3].closed).toBe(true)
    expect(keeper.reconnectPending).toBe(true)
    keeper.close()
    vi.advanceTimersByTime(10000)
    expect(FakeSocket.made).toHaveLength(4)
    expect(opened).toEqual([1])
  })

  it('does nothing without an address or when the socket cannot be built', () => {
    const empty = new SocketKeeper(() => '', { createSocket: create })
    empty.connect()
    expect(FakeSocket.made).toHaveLength(0)
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const broken = new SocketKeeper(() => 'ws://x', {
      createSocket: () => {
        throw new SyntaxError('bad url')
      },
    })
    broken.connect()
    expect(broken.connected).toBe(false)
    expect(warn).toHaveBeenCalled()
  })
})

describe('notice center', () => {
  let server: TestServer
  beforeAll(async () => {
    server = await startServer()
  })
  afterAll(async () => {
    await server.close()
  })
  beforeEach(() => {
    useOrigin(server.origin)
    localStorage.clear()
    setActivePinia(createPinia())
    server.reset()
    resetRequestState()
    server.route('GET', '/api/notice/info/page', (req, res) =>
      sendJson(res, {
        code: 200,
        data: {
          list: [
            { id: 1, title: '奖励', content: '签到', type: '1', read: 0, link: '', publishTime: '2026-12-01T08:05:00' },
          ],
          page: req.query.get('page'),
          size: req.query.get('size'),
        },
      }),
    )
    server.route('GET', '/api/notice/info/unreadCount', (_req, res) => sendJson(res, { code: 200, data: 150 }))
  })

  const settle = () => new Promise((r) => setTimeout(r, 150))

  it('opens the socket only for a signed-in author, offering the access token as a subprotocol', () => {
    FakeSocket.made = []
    const center = new NoticeCenter({ createSocket: create })
    center.connect()
    expect(FakeSocket.made).toHaveLength(0)
    useUserStore().login('tok-1', 'r', {})
    center.connect()
    expect(FakeSocket.made).toHaveLength(1)
    expect(FakeSocket.made[0].url).toBe(`${server.origin.replace('http:', 'ws:')}/ws/notice`)
    expect(FakeSocket.made[0].protocols).toEqual(['mz-notice', 'mz-token.tok-1'])
    center.close()
  })

  it.each([
    ['another type', JSON.stringify({ type: 'notice:other' })],
    ['not JSON', '<<notice>>'],
    ['an empty message', ''],
    ['a JSON array', '[1]'],
  ])('ignores %s', async (_name, data) => {
    useUserStore().login('t', 'r', {})
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const center = new NoticeCenter()
    center.handleMessage({ data })
    // A publish right after shows that the socket path works and that only it asked for notices.
    center.handleMessage({ data: JSON.stringify({ type: 'notice:publish' }) })
    await eventually(() => expect(server.count('/api/notice/info/page')).toBe(1))
    await settle()
    expect(server.count('/api/notice/info/page')).toBe(1)
    expect(server.count('/api/notice/info/unreadCount')).toBe(1)
    warn.mockRestore()
  })

  it('a publish message while signed out causes no request', async () => {
    const center = new NoticeCenter()
    center.handleMessage({ data: JSON.stringify({ type: 'notice:publish' }) })
    useUserStore().login('t', 'r', {})
    center.handleMessage({ data: JSON.stringify({ type: 'notice:publish' }) })
    await eventually(() => expect(server.count('/api/notice/info/page')).toBe(1))
    await settle()
    expect(server.count('/api/notice/info/page')).toBe(1)
  })

  it('a publish message while signed in reloads the first page of 12 and the count', async () => {
    useUserStore().login('t', 'r', {})
    const center = new NoticeCenter()
    center.handleMessage({ data: JSON.stringify({ type: 'notice:publish', id: 5 }) })
    await eventually(() => expect(center.state.list).toHaveLength(1))
    await eventually(() => expect(center.state.unread).toBe(150))
    const page = server.requests.find((r) => r.path === '/api/notice/info/page')!
    expect(page.query.get('page')).toBe('1')
    expect(page.query.get('size')).toBe('12')
    expect(server.count('/api/notice/info/unreadCount')).toBe(1)
    expect(center.state.unread).toBe(150)
    expect(center.state.list[0]).toMatchObject({ id: 1, type: 1, read: false })
  })

  it('keeps the previous list and count when a refresh fails', async () => {
    useUserStore().login('t', 'r', {})
    const center = new NoticeCenter()
    await center.refresh()
    server.route('GET', '/api/notice/info/page', (_req, res) => sendJson(res, { code: 500 }, 500))
    server.route('GET', '/api/notice/info/unreadCount', (_req, res) => sendJson(res, { code: 500, msg: 'x' }))
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    await center.refresh()
    expect(center.state.list).toHaveLength(1)
    expect(center.state.unread).toBe(150)
    warn.mockRestore()
  })
})

describe('notice and feedback formatting', () => {
  it.each([
    [0, ''],
    [1, '1'],
    [99, '99'],
    [100, '99+'],
    [150, '99+'],
  ])('badge for %i is "%s"', (n, want) => {
    expect(badgeText(n)).toBe(want)
  })

  it.each([
    ['2026-03-07 09:04:00', '03-07 09:04'],
    ['2026-3-7T9:04', '03-07 09:04'],
    ['昨天', '昨天'],
    ['', '--'],
    [undefined, '--'],
  ])('time %s → %s', (value, want) => {
    expect(formatNoticeTime(value)).toBe(want)
  })

  it('picks icons by type', () => {
    expect([1, 2, 3, Number.NaN].map(noticeIcon)).toEqual(['gift', 'tip', 'bell', 'bell'])
  })

  it('labels known context parameters and keeps unknown ones under their own names', () => {
    const ctx = feedbackContext({ platform: 'qidian', rankType: ['月票', '推荐'], keyword: '  ', source: 'rank', empty: [] })
    expect(ctx).toEqual([
      { label: '平台', value: 'qidian' },
      { label: '榜单类型', value: '月票 / 推荐' },
      { label: 'source', value: 'rank' },
    ])
    expect(feedbackPreview('', '', '', [])).toBe('问题标题：未填写\n联系方式：未填写\n问题描述：\n未填写')
    expect(feedbackPreview('标题', 'qq', '描述', ctx.slice(0, 1))).toBe(
      '问题标题：标题\n联系方式：qq\n问题描述：\n描述\n\n上下文信息：\n- 平台：qidian',
    )
  })
})
