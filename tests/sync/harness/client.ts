// One machine of the author for the two-client tests: a chapter store on one of the two back ends
// (IndexedDB through fake-indexeddb, or the database store over a real SQLite through sql.js), its
// own sync engine, conflict resolver and chapter session, an editor that holds plain text, and a
// clock of its own for the save timers. The machine can be killed (its work stops where it is,
// as with kill -9) and started again on the same stored data.
import { IDBFactory } from 'fake-indexeddb'
import type { Database } from 'sql.js'
import {
  ChapterSyncEngine,
  ConflictResolver,
  DatabaseChapterStore,
  IndexedDbChapterStore,
  docFromText,
  type ChapterStore,
  type ConflictApi,
  type SyncApi,
} from '@/local'
import { HttpClient, httpSyncApi } from '@/local/testing/httpApi'
import { SqlFacility, loadSqlJs } from '@/local/testing/sqlFacility'
import { ChapterSession, type ChapterContent } from '@/writing/editor/chapterSession'
import type { SaveState, SaveTimers } from '@/writing/editor/saveController'

export type Backend = 'indexeddb' | 'database'

/** The save timers on a clock the test moves on. */
export class ManualTimers implements SaveTimers {
  private now = 0
  private seq = 0
  private readonly due = new Map<number, { at: number; run: () => void }>()

  set(run: () => void, ms: number): unknown {
    this.seq += 1
    this.due.set(this.seq, { at: this.now + ms, run })
    return this.seq
  }

  clear(handle: unknown): void {
    this.due.delete(handle as number)
  }

  /** Moves the clock on, running each timer that comes due, in order. */
  advance(ms: number): void {
    const target = this.now + ms
    for (;;) {
      let next: [number, { at: number; run: () => void }] | null = null
      for (const entry of this.due) if (entry[1].at <= target && (!next || entry[1].at < next[1].at)) next = entry
      if (!next) break
      this.due.delete(next[0])
      this.now = next[1].at
      next[1].run()
    }
    this.now = target
  }
}

/** What one machine writes to disk, for the loss checks: every text it holds, by kind. */
export interface Observer {
  /** Text written to a chapter record, a conflict's local side or the outbox (on disk, not yet safe). */
  stored(text: string): void
  /** Text kept as a local version (safe for good). */
  versioned(text: string): void
}

/** A life: after the machine is killed its calls never answer and nothing further happens. */
class Life {
  alive = true
}

const NEVER = new Promise<never>(() => undefined)

function killable<T extends object>(target: T, life: Life, after?: (method: string, args: unknown[], result: unknown) => void): T {
  return new Proxy(target, {
    get(obj, prop, receiver) {
      const value = Reflect.get(obj, prop, receiver)
      if (typeof value !== 'function') return value
      return (...args: unknown[]) => {
        if (!life.alive) return NEVER
        const result = value.apply(obj, args)
        if (!(result instanceof Promise)) return result
        return result.then(
          (v) => {
            if (!life.alive) return NEVER
            after?.(String(prop), args, v)
            return v
          },
          (e) => (life.alive ? Promise.reject(e) : NEVER),
        )
      }
    },
  })
}

function textOf(record: unknown): string {
  if (!record || typeof record !== 'object') return ''
  const r = record as { title?: unknown; textContent?: unknown }
  return `${String(r.title ?? '')}\n${String(r.textContent ?? '')}`
}

function observe(observer: Observer | undefined) {
  return (method: string, args: unknown[], result: unknown) => {
    if (!observer) return
    switch (method) {
      case 'saveChapterLocal':
      case 'updateChapter':
      case 'markSynced':
        observer.stored(textOf(result))
        break
      case 'settleChapters':
        for (const record of result as unknown[]) if (record) observer.stored(textOf(record))
        break
      case 'markConflict':
        observer.stored(textOf((args[0] as { local?: unknown })?.local))
        break
      case 'enqueueSync':
        observer.stored(textOf((args[0] as { payload?: unknown })?.payload))
        break
      case 'saveChapterVersion':
      case 'saveRemoteSnapshot':
        observer.versioned(textOf(result))
        break
    }
  }
}

/** The stored data of one machine: it outlives every run of the machine. */
export class MachineDisk {
  readonly idb = new IDBFactory()
  // The database store's own fallback (used only if the database cannot be opened).
  readonly fallbackIdb = new IDBFactory()
  database: Database | null = null

  constructor(readonly backend: Backend) {}

  async open(): Promise<void> {
    if (this.backend === 'database' && !this.database) this.database = new (await loadSqlJs()).Database()
  }

  /** A store on this data, as a run of the machine opens it. */
  async store(life?: { alive: boolean }): Promise<ChapterStore> {
    if (this.backend === 'indexeddb') return new IndexedDbChapterStore(() => this.idb)
    const facility = await SqlFacility.create({ database: this.database! })
    const invoke: typeof facility.invoke = (cmd, args) => (life && !life.alive ? NEVER : facility.invoke(cmd, args))
    return new DatabaseChapterStore(invoke, new IndexedDbChapterStore(() => this.fallbackIdb), undefined, () => undefined)
  }
}

export type EditorText = ChapterContent

/** The editor of the tests: a title line and a body of plain text, one paragraph per line. */
export class PlainEditor {
  title = ''
  body = ''
  shown = false

  text() {
    return { title: this.title, textContent: this.body }
  }

  json() {
    return docFromText(this.body)
  }

  show(content: ChapterContent) {
    this.title = content.title
    this.body = content.textContent
    this.shown = true
  }

  clear() {
    this.title = ''
    this.body = ''
    this.shown = false
  }
}

export interface MachineOptions {
  name: string
  disk: MachineDisk
  serviceOrigin: string
  token: string
  author: string
  bookId: number
  observer?: Observer
  /** Request time-out of the machine's service client. */
  timeoutMs?: number
}

/** One run of a machine: everything in memory, started on the machine's disk. */
export class Machine {
  online = true
  readonly timers = new ManualTimers()
  readonly editor = new PlainEditor()
  readonly states: Array<[SaveState, string]> = []
  readonly toasts: Array<[string, string]> = []
  readonly errors: Array<[string, unknown]> = []
  session!: ChapterSession
  engine!: ChapterSyncEngine
  store!: ChapterStore
  private readonly life = new Life()
  private client!: HttpClient

  private constructor(readonly options: MachineOptions) {}

  static async start(options: MachineOptions): Promise<Machine> {
    const machine = new Machine(options)
    await machine.boot()
    return machine
  }

  get alive(): boolean {
    return this.life.alive
  }

  private async boot() {
    const { disk, observer } = this.options
    await disk.open()
    this.client = new HttpClient(this.options.serviceOrigin, this.options.timeoutMs ?? 5000)
    this.client.token = this.options.token
    this.store = killable(await disk.store(this.life), this.life, observe(observer))
    const api: SyncApi = killable(httpSyncApi(this.client), this.life)
    this.engine = new ChapterSyncEngine(this.store, api, { online: () => this.online, log: () => undefined })
    const conflictApi: ConflictApi = killable(
      {
        chapterAdd: (body) => this.client.post('/writing/chapter/chapterAdd', body),
        saveContent: (body) => this.client.post('/writing/chapter/chapterSaveContent', body),
      },
      this.life,
    )
    this.session = new ChapterSession({
      engine: this.engine,
      resolver: new ConflictResolver(this.engine, conflictApi),
      authorKey: () => this.options.author,
      bookId: () => String(this.options.bookId),
      editor: this.editor,
      timers: this.timers,
      output: {
        saveState: (state, message) => this.states.push([state, message]),
        saving: () => undefined,
        wordCount: () => undefined,
        toast: (kind, message) => this.toasts.push([kind, message]),
        error: (error, fallback) => this.errors.push([fallback, error]),
        catalogRefresh: () => undefined,
        log: () => undefined,
      },
    })
  }

  /** kill -9: nothing of this run answers or writes any more. */
  kill(): void {
    this.life.alive = false
    this.session.dispose()
  }

  /** The author types `words` as a paragraph of its own, at a line chosen by `at` (0..1). */
  type(words: string, at = 1): void {
    const lines = this.editor.body === '' ? [] : this.editor.body.split('\n')
    const index = Math.min(lines.length, Math.max(0, Math.round(at * lines.length)))
    lines.splice(index, 0, words)
    this.editor.body = lines.join('\n')
    this.session.changed()
  }

  retitle(title: string): void {
    this.editor.title = title
    this.session.changed()
  }

  get lastState(): SaveState | undefined {
    return this.states[this.states.length - 1]?.[0]
  }
}
