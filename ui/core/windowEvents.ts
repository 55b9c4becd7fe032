// Events between the components of one window (DOM events on `window`, payload in `detail`).
// Every name and its payload type is declared here, once; senders and listeners go through
// emitWindowEvent / onWindowEvent so both sides agree. Events between windows go through the
// host's event bridge instead (core/desktop).

/** How chapters are saved: to the service as well (auto) or only on this machine. */
export type SyncMode = 'auto' | 'local_only'

export type PlotSelectionType = 'bind-storyline' | 'bind-timeline' | 'create-plot-node'

/** A passage of the open chapter handed to the storyline and timeline panels. */
export interface PlotSelectionDetail {
  bookId: string
  chapterId: number
  chapterTitle: string
  anchorStart: number
  anchorEnd: number
  anchorText: string
  anchorLabel: string
  type: PlotSelectionType
}

/**
 * A request to select a passage of a chapter. It comes from panels that stored the anchor earlier,
 * so the editor checks every field before it trusts them.
 */
export interface PlotAnchorJump {
  chapterId: number | string | null
  anchorStart: number
  anchorEnd: number
}

export interface SnapshotRequest {
  hold(work: Promise<unknown>): void
}

export interface WindowEventMap {
  /** A session was restored after sign-in: pages reload what the author may now see. */
  'mz-auth-restored': void
  /** The sidebar's "check for updates". */
  'mz-desktop-update-check': void
  /** The author switched the sync mode (settings tab or the editor's status bar). */
  'mz-writing-sync-mode-changed': { mode: SyncMode }
  /**
   * The backup service asks the open editor to save its chapter locally now (the window is about
   * to close). Other parts of the page with edits still to send pass that work to `hold`; the
   * request's sender waits for it (within its time limit) before it goes on.
   */
  'mz-writing-local-snapshot-request': SnapshotRequest
  /** The open editor's answer to a snapshot request. */
  'mz-writing-local-snapshot-done': { success: boolean }
  /** The chapter tree reloads (a chapter was added or restored elsewhere). */
  'mz-writing-catalog-refresh': void
  /** The chapter tree opens this chapter. */
  'mz-writing-open-chapter': { chapterId: number }
  'mz-writing-plot-selection': PlotSelectionDetail
  'mz-writing-plot-anchor-jump': PlotAnchorJump
}

export type WindowEventName = keyof WindowEventMap

type PayloadArgs<K extends WindowEventName> = WindowEventMap[K] extends void ? [] : [payload: WindowEventMap[K]]

function defaultTarget(): EventTarget | undefined {
  return typeof window === 'undefined' ? undefined : window
}

/** Sends the event to the listeners of this window (or of `target`, for tests). */
export function emitWindowEvent<K extends WindowEventName>(name: K, ...payload: PayloadArgs<K>): void {
  emitWindowEventTo(defaultTarget(), name, ...payload)
}

export function emitWindowEventTo<K extends WindowEventName>(
  target: EventTarget | undefined,
  name: K,
  ...payload: PayloadArgs<K>
): void {
  if (!target) return
  target.dispatchEvent(payload.length ? new CustomEvent(name, { detail: payload[0] }) : new CustomEvent(name))
}

/**
 * Listens until the returned function is called. The handler gets the payload as sent; events
 * that come from outside the typed senders (other scripts, tests) may carry less, so handlers of
 * payloads they act on still check the fields they use.
 */
export function onWindowEvent<K extends WindowEventName>(
  name: K,
  handler: (payload: WindowEventMap[K]) => void,
  target: EventTarget | undefined = defaultTarget(),
): () => void {
  if (!target) return () => {}
  const listener = (event: Event) => handler((event as CustomEvent<WindowEventMap[K]>).detail)
  target.addEventListener(name, listener)
  return () => target.removeEventListener(name, listener)
}
