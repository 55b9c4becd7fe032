// Persistence for the store container: a store that declares `persist` is read back from local
// storage when first used and written there after every change to what it keeps.
import type { PiniaPluginContext } from 'pinia'

export interface PersistOptions {
  /** Storage key; the store id by default. */
  key?: string
  /** Only these top-level fields; all state by default. */
  paths?: string[]
}

declare module 'pinia' {
  // eslint-disable-next-line @typescript-eslint/no-unused-vars
  export interface DefineStoreOptionsBase<S, Store> {
    persist?: boolean | PersistOptions
  }
}

function pick(state: Record<string, unknown>, paths?: string[]): Record<string, unknown> {
  if (!paths) return { ...state }
  const out: Record<string, unknown> = {}
  for (const p of paths) if (p in state) out[p] = state[p]
  return out
}

export function persistPlugin({ store, options }: PiniaPluginContext): void {
  const persist = options.persist
  if (!persist) return
  const opts: PersistOptions = persist === true ? {} : persist
  const key = opts.key ?? store.$id
  try {
    const raw = localStorage.getItem(key)
    if (raw) {
      const saved = JSON.parse(raw)
      if (saved && typeof saved === 'object' && !Array.isArray(saved)) store.$patch(pick(saved, opts.paths) as Record<string, any>) // eslint-disable-line @typescript-eslint/no-explicit-any
    }
  } catch (err) {
    // A damaged entry is ignored (the store keeps its defaults) and replaced on the next change.
    console.warn(`[store] ignoring unreadable saved state of "${key}"`, err)
  }
  // Only a change to the kept fields is written: a store that also holds live values (a count
  // that changes per keystroke) must not rewrite local storage each time one of them changes.
  let written: string | null = null
  store.$subscribe(
    (_mutation, state) => {
      try {
        const json = JSON.stringify(pick(state as Record<string, unknown>, opts.paths))
        if (json === written) return
        localStorage.setItem(key, json)
        written = json
      } catch (err) {
        console.warn(`[store] could not save "${key}"`, err)
      }
    },
    { detached: true, flush: 'sync' },
  )
}
