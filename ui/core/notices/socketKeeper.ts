// Keeps one WebSocket open: reconnects after every close at a fixed interval, for as long as the
// owner wants it. It sends nothing; the owner reads the messages and may name subprotocols to
// offer at each opening (the notice socket offers the author's token that way).

export interface SocketKeeperOptions {
  reconnectInterval?: number
  onOpen?: (event: Event) => void
  onMessage?: (event: MessageEvent) => void
  onClose?: (event: CloseEvent) => void
  onError?: (event: Event) => void
  /** Subprotocols offered when a socket opens (read at every opening). */
  protocols?: () => string[]
  /** For tests and other runtimes; defaults to the global WebSocket. */
  createSocket?: (url: string, protocols: string[]) => WebSocket
}

export class SocketKeeper {
  private socket: WebSocket | null = null
  private reconnectTimer: ReturnType<typeof setTimeout> | null = null
  private wanted = false
  connected = false

  constructor(
    private readonly address: () => string,
    private readonly options: SocketKeeperOptions = {},
  ) {}

  get interval(): number {
    return this.options.reconnectInterval ?? 3000
  }

  get reconnectPending(): boolean {
    return this.reconnectTimer !== null
  }

  connect(): void {
    this.wanted = true
    if (this.socket) return
    let url = ''
    try {
      url = this.address()
    } catch (err) {
      console.warn('[socket] no address', err)
      return
    }
    if (!url) return
    let socket: WebSocket
    try {
      const protocols = this.options.protocols?.() ?? []
      socket = this.options.createSocket
        ? this.options.createSocket(url, protocols)
        : protocols.length
          ? new WebSocket(url, protocols)
          : new WebSocket(url)
    } catch (err) {
      console.warn('[socket] could not open', url, err)
      return
    }
    this.socket = socket
    socket.onopen = (event) => {
      if (this.socket !== socket) return
      this.connected = true
      this.options.onOpen?.(event)
    }
    socket.onmessage = (event) => {
      if (this.socket !== socket) return
      this.options.onMessage?.(event)
    }
    socket.onclose = (event) => {
      if (this.socket !== socket) return
      this.connected = false
      this.socket = null
      this.options.onClose?.(event)
      this.scheduleReconnect()
    }
    socket.onerror = (event) => {
      if (this.socket !== socket) return
      this.options.onError?.(event)
      try {
        socket.close()
      } catch {
        /* already closing */
      }
    }
  }

  close(): void {
    this.wanted = false
    if (this.reconnectTimer) clearTimeout(this.reconnectTimer)
    this.reconnectTimer = null
    const socket = this.socket
    this.socket = null
    this.connected = false
    if (socket) {
      socket.onopen = socket.onmessage = socket.onclose = socket.onerror = null
      try {
        socket.close()
      } catch {
        /* already closed */
      }
    }
  }

  private scheduleReconnect(): void {
    if (!this.wanted || this.reconnectTimer) return
    this.reconnectTimer = setTimeout(() => {
      this.reconnectTimer = null
      this.connect()
    }, this.interval)
  }
}

/** The notice socket's address, derived from the service origin. */
export function noticeSocketUrl(origin: string): string {
  if (!origin) return ''
  let url: URL
  try {
    url = new URL(origin)
  } catch {
    return ''
  }
  const scheme = url.protocol === 'https:' ? 'wss:' : 'ws:'
  let path = url.pathname
  if (!path || path === '/') path = '/ws/notice'
  else if (!path.endsWith('/ws/notice')) path = `${path.replace(/\/$/, '')}/ws/notice`
  return `${scheme}//${url.host}${path}`
}
