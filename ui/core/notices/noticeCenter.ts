// The header's notice state: the first page of notices, the unread count, and the socket that
// tells us when to reload them.
import { reactive } from 'vue'
import { noticeClear, noticePage, noticeRead, noticeReadAll, noticeUnreadCount } from '../api/notice'
import { serviceOrigin } from '../config'
import { useUserStore } from '../stores/user'
import { normaliseNotice, type Notice } from './noticeFormat'
import { SocketKeeper, noticeSocketUrl, type SocketKeeperOptions } from './socketKeeper'

export const NOTICE_PAGE_SIZE = 12
export const NOTICE_RECONNECT_MS = 3000

export interface NoticeState {
  list: Notice[]
  unread: number
  open: boolean
  connected: boolean
}

// A newer refresh aborts an older identical one; that is expected and not worth a log line.
function logUnlessCanceled(text: string, err: unknown): void {
  if ((err as { code?: unknown } | null)?.code === 'ERR_CANCELED') return
  console.warn(text, err)
}

export class NoticeCenter {
  readonly state: NoticeState = reactive({ list: [], unread: 0, open: false, connected: false })
  readonly keeper: SocketKeeper

  constructor(socketOptions: Pick<SocketKeeperOptions, 'createSocket' | 'reconnectInterval'> = {}) {
    // The service lets only a signed-in author open the socket: the access token goes along as
    // a subprotocol (a browser cannot set headers on a WebSocket). Signed out, nothing opens;
    // the bell connects again when an author signs in.
    this.keeper = new SocketKeeper(() => (this.signedIn() ? noticeSocketUrl(serviceOrigin()) : ''), {
      reconnectInterval: NOTICE_RECONNECT_MS,
      protocols: () => {
        const token = useUserStore().token
        return token ? ['mz-notice', `mz-token.${token}`] : []
      },
      ...socketOptions,
      onOpen: () => {
        this.state.connected = true
      },
      onClose: () => {
        this.state.connected = false
      },
      onMessage: (event) => this.handleMessage(event),
      onError: (event) => console.warn('[notice] socket error', event),
    })
  }

  private signedIn(): boolean {
    const store = useUserStore()
    return store.isLoggedIn && Boolean(store.token)
  }

  handleMessage(event: { data: unknown }): void {
    let message: unknown
    try {
      const text = typeof event.data === 'string' ? event.data : ''
      message = JSON.parse(text.trim() ? text : '{}')
    } catch (err) {
      console.warn('[notice] unreadable socket message ignored', err)
      return
    }
    if (!message || typeof message !== 'object') return
    if ((message as { type?: unknown }).type !== 'notice:publish') return
    if (!this.signedIn()) return
    void this.refresh()
  }

  async refresh(): Promise<void> {
    if (!this.signedIn()) return
    const listJob = noticePage({ page: 1, size: NOTICE_PAGE_SIZE })
      .then((reply) => {
        const list: unknown = reply?.data?.list
        if (Array.isArray(list)) this.state.list = list.map(normaliseNotice)
      })
      .catch((err) => logUnlessCanceled('[notice] list refresh failed', err))
    const countJob = noticeUnreadCount()
      .then((reply) => {
        const n = Number(reply?.data)
        if (Number.isFinite(n)) this.state.unread = Math.max(0, n)
      })
      .catch((err) => logUnlessCanceled('[notice] unread count refresh failed', err))
    await Promise.all([listJob, countJob])
  }

  clearLocal(): void {
    this.state.list = []
    this.state.unread = 0
  }

  async markAllRead(): Promise<void> {
    try {
      await noticeReadAll()
    } catch (err) {
      console.warn('[notice] mark all read failed', err)
    }
    await this.refresh()
  }

  async clearAll(): Promise<void> {
    try {
      await noticeClear()
    } catch (err) {
      console.warn('[notice] clear failed', err)
    }
    await this.refresh()
  }

  /** Marks a notice read; answers its link (empty when it has none). */
  async markRead(notice: Notice): Promise<void> {
    try {
      await noticeRead({ noticeId: notice.id })
    } catch (err) {
      console.warn('[notice] mark read failed', err)
    }
  }

  connect(): void {
    this.keeper.connect()
  }

  close(): void {
    this.keeper.close()
    this.state.connected = false
  }
}
