// Edits of story-bible items and how they reach the service. Each item remembers the values it
// had when last loaded or saved; a save sends only the fields that differ from them, so a stale
// copy of an item in a second window cannot overwrite fields edited elsewhere. A failed save keeps
// the edit pending, says so once, and is tried again at the next flush; nothing typed is dropped.

export type Fields = Record<string, unknown>

export interface SaverOptions<F extends Fields> {
  /** Sends the changed fields of one item. */
  send: (id: number, changes: Partial<F>) => Promise<unknown>
  /** After a successful save. */
  saved?: (id: number, changes: Partial<F>) => void
  /** Once per run of failures (until a save succeeds again). */
  failed?: (error: unknown) => void
  /** Whether two values of a field are the same for saving (default: ===). */
  same?: (field: keyof F, a: unknown, b: unknown) => boolean
  /** Delay of an automatic save after the last edit, ms. */
  delay: number
}

export class ItemSaver<F extends Fields> {
  private base = new Map<number, Partial<F>>()
  private edits = new Map<number, Partial<F>>()
  private timer: ReturnType<typeof setTimeout> | null = null
  private running: Promise<boolean> | null = null
  private failing = false

  constructor(private readonly opts: SaverOptions<F>) {}

  private same(field: keyof F, a: unknown, b: unknown): boolean {
    return this.opts.same ? this.opts.same(field, a, b) : a === b
  }

  /** The values of an item as the service has them (after a load). Pending edits stay. */
  load(id: number, values: Partial<F>): void {
    this.base.set(id, { ...values })
  }

  /** The value shown for a field: the pending edit, else the loaded one. */
  value<K extends keyof F>(id: number, field: K): F[K] | undefined {
    const e = this.edits.get(id)
    if (e && field in e) return e[field]
    return this.base.get(id)?.[field]
  }

  /** Records an edit; with `schedule` an automatic save follows after the delay (a newer edit restarts it). */
  edit<K extends keyof F>(id: number, field: K, value: F[K], schedule = true): void {
    const e: Partial<F> = this.edits.get(id) ?? {}
    e[field] = value
    this.edits.set(id, e)
    if (schedule) this.schedule()
  }

  /** The fields of an item that differ from the last loaded or saved values. */
  changes(id: number): Partial<F> {
    const e = this.edits.get(id)
    if (!e) return {}
    const b: Partial<F> = this.base.get(id) ?? {}
    const out: Partial<F> = {}
    for (const key of Object.keys(e) as (keyof F)[]) if (!this.same(key, e[key], b[key])) out[key] = e[key]
    return out
  }

  isDirty(id?: number): boolean {
    if (id !== undefined) return Object.keys(this.changes(id)).length > 0
    for (const key of this.edits.keys()) if (this.isDirty(key)) return true
    return false
  }

  /** Drops an item's state (it was deleted). */
  forget(id: number): void {
    this.base.delete(id)
    this.edits.delete(id)
  }

  schedule(): void {
    this.cancelTimer()
    this.timer = setTimeout(() => {
      this.timer = null
      void this.flush()
    }, this.opts.delay)
  }

  cancelTimer(): void {
    if (this.timer) clearTimeout(this.timer)
    this.timer = null
  }

  /** Sends every pending change now (after a save already running); resolves true when nothing is left unsaved. */
  flush(): Promise<boolean> {
    this.cancelTimer()
    const previous = this.running ?? Promise.resolve(true)
    const run = previous.then(() => this.sendAll())
    this.running = run
    void run.finally(() => {
      if (this.running === run) this.running = null
    })
    return run
  }

  /** flush(), but gives up waiting after `ms` (the save itself goes on). */
  flushWithin(ms: number): Promise<boolean> {
    return Promise.race([this.flush(), new Promise<boolean>((resolve) => setTimeout(() => resolve(false), ms))])
  }

  private async sendAll(): Promise<boolean> {
    let ok = true
    for (const id of Array.from(this.edits.keys())) {
      const changes = this.changes(id)
      if (!Object.keys(changes).length) {
        this.edits.delete(id)
        continue
      }
      try {
        await this.opts.send(id, changes)
      } catch (error) {
        ok = false
        if (!this.failing) this.opts.failed?.(error)
        this.failing = true
        continue
      }
      this.failing = false
      this.base.set(id, { ...(this.base.get(id) ?? {}), ...changes })
      // Edits typed while the save was on its way stay pending.
      const e = this.edits.get(id)
      if (e && !Object.keys(this.changes(id)).length) this.edits.delete(id)
      this.opts.saved?.(id, changes)
    }
    return ok
  }
}
