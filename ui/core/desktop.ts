// Thin wrapper over the host's command bridge (window.__MZ_IPC__). Every native feature asks
// isDesktop() first and falls back to a browser behaviour when it answers false.

export interface BridgeMessage<T = unknown> {
  id: number
  event: string
  payload: T
  source?: string
}

export type EventHandler<T = unknown> = (message: BridgeMessage<T>) => void
export type UnlistenFn = () => void

export interface MzIpc {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>
  label: string
  deliver?: (message: BridgeMessage) => void
  handlers?: Map<number, (message: BridgeMessage) => void>
  serviceOrigin?: string
}

declare global {
  interface Window {
    __MZ_IPC__?: MzIpc
  }
}

function bridge(): MzIpc | undefined {
  if (typeof window === 'undefined') return undefined
  const ipc = window.__MZ_IPC__
  return ipc && typeof ipc.invoke === 'function' ? ipc : undefined
}

export function isDesktop(): boolean {
  return bridge() !== undefined
}

export function currentLabel(): string {
  return bridge()?.label || 'main'
}

export async function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  const ipc = bridge()
  if (!ipc) throw new Error(`桌面功能不可用：${cmd}`)
  return (await ipc.invoke(cmd, args ?? {})) as T
}

function handlerMap(ipc: MzIpc): Map<number, (message: BridgeMessage) => void> {
  if (!(ipc.handlers instanceof Map)) ipc.handlers = new Map()
  if (typeof ipc.deliver !== 'function') {
    // Hosts always provide deliver; this keeps a bare bridge object (tests, older hosts) working.
    ipc.deliver = (message: BridgeMessage) => ipc.handlers?.get(message?.id)?.(message)
  }
  return ipc.handlers
}

/** A one-way channel from the host to this page, handed to a command as its `onEvent` argument. */
export interface Channel {
  id: number
  close(): void
}

// Channel ids are negative so that they never meet the host's listener ids (positive).
let nextChannelId = -1

/**
 * Opens a channel: the host delivers each message of a long-running command (such as the
 * updater's download progress) to `onMessage` until close() is called.
 */
export function createChannel<T = unknown>(onMessage: (payload: T) => void): Channel {
  const ipc = bridge()
  if (!ipc) throw new Error('桌面功能不可用：channel')
  const id = nextChannelId--
  const map = handlerMap(ipc)
  map.set(id, (message) => {
    try {
      onMessage(message.payload as T)
    } catch (err) {
      console.error('[desktop] channel handler failed', err)
    }
  })
  return { id, close: () => void map.delete(id) }
}

export interface ListenOptions {
  /** Only events addressed to this window label (default: any). */
  target?: string
}

export async function listen<T = unknown>(
  event: string,
  handler: EventHandler<T>,
  options: ListenOptions = {},
): Promise<UnlistenFn> {
  const ipc = bridge()
  if (!ipc) return () => {}
  const args: Record<string, unknown> = { event }
  if (options.target) args.target = options.target
  const id = Number(await ipc.invoke('plugin:event|listen', args))
  const map = handlerMap(ipc)
  map.set(id, (message) => {
    try {
      handler(message as BridgeMessage<T>)
    } catch (err) {
      console.error(`[desktop] handler of "${event}" failed`, err)
    }
  })
  let done = false
  return () => {
    if (done) return
    done = true
    map.delete(id)
    ipc.invoke('plugin:event|unlisten', { event, eventId: id }).catch((err) => {
      console.warn(`[desktop] unlisten "${event}" failed`, err)
    })
  }
}

export async function once<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  let unlisten: UnlistenFn = () => {}
  let fired = false
  unlisten = await listen<T>(event, (message) => {
    if (fired) return
    fired = true
    unlisten()
    handler(message)
  })
  return unlisten
}

export async function emit(event: string, payload?: unknown): Promise<void> {
  if (!bridge()) return
  await invoke('plugin:event|emit', { event, payload: payload ?? null })
}

export async function emitTo(label: string, event: string, payload?: unknown): Promise<void> {
  if (!bridge()) return
  await invoke('plugin:event|emit_to', { target: label, event, payload: payload ?? null })
}

function windowArgs(label?: string, extra: Record<string, unknown> = {}): Record<string, unknown> {
  return label ? { label, ...extra } : { ...extra }
}

async function windowCommand<T = unknown>(name: string, label?: string, extra?: Record<string, unknown>): Promise<T | undefined> {
  if (!bridge()) return undefined
  return invoke<T>(`plugin:window|${name}`, windowArgs(label, extra))
}

export async function minimizeWindow(label?: string): Promise<void> {
  await windowCommand('minimize', label)
}

export async function toggleMaximizeWindow(label?: string): Promise<void> {
  await windowCommand('toggle_maximize', label)
}

export async function isMaximized(label?: string): Promise<boolean> {
  return Boolean(await windowCommand<boolean>('is_maximized', label))
}

export async function isFullscreen(label?: string): Promise<boolean> {
  return Boolean(await windowCommand<boolean>('is_fullscreen', label))
}

export async function setFullscreen(fullscreen: boolean, label?: string): Promise<void> {
  await windowCommand('set_fullscreen', label, { fullscreen })
}

export async function startResizeDragging(direction: string, label?: string): Promise<void> {
  await windowCommand('start_resize_dragging', label, { direction })
}

export async function innerSize(label?: string): Promise<{ width: number; height: number } | undefined> {
  return windowCommand<{ width: number; height: number }>('inner_size', label)
}

/** Asks the window to close: a page listening to close requests gets to decide. */
export async function closeWindow(label?: string): Promise<void> {
  await windowCommand('close', label)
}

/** Closes the window for real, without a close request. */
export async function destroyWindow(label?: string): Promise<void> {
  await windowCommand('destroy', label)
}

export async function setFocus(label?: string): Promise<void> {
  await windowCommand('set_focus', label)
}

export async function showWindow(label?: string): Promise<void> {
  await windowCommand('show', label)
}

export async function startDragging(label?: string): Promise<void> {
  await windowCommand('start_dragging', label)
}

export interface WindowOptions {
  url?: string
  title?: string
  width?: number
  height?: number
  minWidth?: number
  minHeight?: number
  decorations?: boolean
  resizable?: boolean
  center?: boolean
  focus?: boolean
  visible?: boolean
  x?: number
  y?: number
}

export async function createWindow(label: string, options: WindowOptions = {}): Promise<void> {
  if (!bridge()) throw new Error('桌面功能不可用：plugin:window|create')
  await invoke('plugin:window|create', { ...options, label })
}

export async function getAllWindows(): Promise<string[]> {
  if (!bridge()) return []
  const labels = await invoke<unknown>('plugin:window|get_all_windows', {})
  return Array.isArray(labels) ? labels.filter((l): l is string => typeof l === 'string') : []
}

/**
 * Intercepts the frame's close button for this window. While the handler is registered, closing
 * only delivers the request; the handler decides and calls destroyWindow() to close for real.
 */
export async function onCloseRequested(
  handler: (message: BridgeMessage<null>) => void | Promise<void>,
): Promise<UnlistenFn> {
  return listen<null>(
    'window:close-requested',
    (message) => {
      Promise.resolve(handler(message)).catch((err) => console.error('[desktop] close handler failed', err))
    },
    { target: currentLabel() },
  )
}
