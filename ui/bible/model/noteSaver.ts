// Saving of notes edited in place (the inspiration panel's sticky notes): every change schedules a
// save of that note after a quiet delay, one timer per note. A flush (closing the panel, leaving
// the page) sends every pending note at once instead of dropping it. A save sends the split
// content and tag and only when they differ from the last saved ones. A note whose content is over
// the limit is refused with the limit's message and restored to its last saved text; a failed save
// keeps the text as typed and pending, to be sent again at the next change or flush.
import { charCount, splitTagged, type TaggedText } from './inspiration'

export interface NoteSaverOptions {
  /** Sends a note; resolves when the service has it. */
  send: (id: number, note: TaggedText) => Promise<unknown>
  /** After a successful save. */
  saved?: (id: number, note: TaggedText) => void
  /** A save failed (once per failing save). */
  failed?: (id: number, error: unknown) => void
  /** A save was refused before sending; `restored` is the last saved text, now shown again. */
  refused?: (id: number, message: string, restored: string) => void
  delay: number
  limit: number
}

export class NoteSaver {
  private saved = new Map<number, string>()
  private texts = new Map<number, string>()
  private timers = new Map<number, ReturnType<typeof setTimeout>>()
  private running = new Map<number, Promise<boolean>>()

  constructor(private readonly opts: NoteSaverOptions) {}

  /** The text of a note as the service has it. */
  load(id: number, text: string): void {
    // An edit still waiting, or one whose save failed, stays as typed.
    const pending = this.timers.has(id) || (this.texts.has(id) && this.isDirty(id))
    this.saved.set(id, text)
    if (!pending) this.texts.set(id, text)
  }

  /** The text shown for a note (pending edit, else the saved one). */
  text(id: number): string {
    return this.texts.get(id) ?? this.saved.get(id) ?? ''
  }

  /** Records a change and schedules its save. */
  edit(id: number, text: string): void {
    this.texts.set(id, text)
    this.cancel(id)
    this.timers.set(
      id,
      setTimeout(() => {
        this.timers.delete(id)
        void this.save(id)
      }, this.opts.delay),
    )
  }

  pending(): number[] {
    return Array.from(this.texts.keys()).filter((id) => this.isDirty(id))
  }

  isDirty(id: number): boolean {
    const a = splitTagged(this.text(id))
    const b = splitTagged(this.saved.get(id) ?? '')
    return a.content !== b.content || a.tag !== b.tag
  }

  forget(id: number): void {
    this.cancel(id)
    this.saved.delete(id)
    this.texts.delete(id)
  }

  /** Sends every pending note now; resolves true when all of them were saved. */
  async flush(): Promise<boolean> {
    const ids = new Set([...this.timers.keys(), ...this.pending()])
    for (const id of ids) this.cancel(id)
    const results = await Promise.all(Array.from(ids, (id) => this.save(id)))
    return results.every(Boolean)
  }

  private cancel(id: number): void {
    const t = this.timers.get(id)
    if (t) clearTimeout(t)
    this.timers.delete(id)
  }

  /** Saves one note (after a save of it that is on its way). */
  save(id: number): Promise<boolean> {
    const previous = this.running.get(id) ?? Promise.resolve(true)
    const run = previous.then(() => this.send(id))
    this.running.set(id, run)
    void run.finally(() => {
      if (this.running.get(id) === run) this.running.delete(id)
    })
    return run
  }

  private async send(id: number): Promise<boolean> {
    if (!this.isDirty(id)) return true
    const text = this.text(id)
    const note = splitTagged(text)
    if (charCount(note.content) > this.opts.limit) {
      const restored = this.saved.get(id) ?? ''
      this.texts.set(id, restored)
      this.opts.refused?.(id, `内容请控制在${this.opts.limit}字以内`, restored)
      return false
    }
    try {
      await this.opts.send(id, note)
    } catch (error) {
      this.opts.failed?.(id, error)
      return false
    }
    if (!this.saved.has(id) && !this.texts.has(id)) return true // deleted meanwhile
    this.saved.set(id, text)
    this.opts.saved?.(id, note)
    return true
  }
}
