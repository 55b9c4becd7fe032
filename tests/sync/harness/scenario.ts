// Two machines of one author edit one book against one real service, step by step: typing, saves,
// "同步", chapter switches, sync modes, network faults, service crashes, machine crashes and every
// choice of the conflict dialog. Every word typed carries a marker ("‹a12›": machine a, step 12).
// Once a marker is on a machine's disk it must stay findable — in a chapter record, a conflict,
// the outbox, a local version or the service (its text or its history) — and after the network
// settles it must be in the service's text or history or in a local version. A marker that
// vanishes names itself and the step where it went.
import { HttpClient } from '@/local/testing/httpApi'
import type { ChapterStore, ResolveAction } from '@/local'
import { Machine, MachineDisk, type Backend } from './client'
import { FaultyNetwork, ServiceControl } from './network'

// ---- steps -----------------------------------------------------------------------------------

export type MachineName = 'a' | 'b'
export type MergeKeep = 'both' | 'local' | 'remote'
export type SaveKind = 'sync' | 'save' | 'auto'

export type Step =
  | { kind: 'type'; m: MachineName; marker: string; at: number }
  | { kind: 'title'; m: MachineName; marker: string }
  | { kind: 'tick'; m: MachineName; ms: number }
  | { kind: 'sync'; m: MachineName }
  | { kind: 'save'; m: MachineName }
  | { kind: 'open'; m: MachineName; chapter: number }
  | { kind: 'mode'; m: MachineName; via: 'button' | 'settings' }
  | { kind: 'offline'; m: MachineName }
  | { kind: 'online'; m: MachineName }
  | { kind: 'net'; m: MachineName; down: boolean }
  | { kind: 'fail500'; m: MachineName; on: boolean }
  | { kind: 'loseReply'; m: MachineName }
  | { kind: 'serviceKill' }
  | { kind: 'serviceStart' }
  | { kind: 'crash'; m: MachineName }
  | { kind: 'choose'; m: MachineName; action: ResolveAction; keep: MergeKeep; marker: string }
  | { kind: 'dismiss'; m: MachineName }
  | { kind: 'typeDuringSave'; m: MachineName; marker: string; save: SaveKind; wait: number }
  | { kind: 'killDuringSave'; m: MachineName; wait: number }
  | { kind: 'switchDuringSave'; m: MachineName; chapter: number }

export function describeStep(step: Step): string {
  const { kind, ...rest } = step as Step & Record<string, unknown>
  const args = Object.entries(rest)
    .map(([k, v]) => `${k}=${v}`)
    .join(' ')
  return args ? `${kind} ${args}` : kind
}

/** A small seeded generator (mulberry32). */
export function rng(seed: number): () => number {
  let a = seed >>> 0
  return () => {
    a = (a + 0x6d2b79f5) >>> 0
    let t = a
    t = Math.imul(t ^ (t >>> 15), t | 1)
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61)
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296
  }
}

const WEIGHTS: Array<[number, (r: () => number, i: number, m: MachineName) => Step]> = [
  [20, (r, i, m) => ({ kind: 'type', m, marker: `${m}${i}`, at: r() < 0.6 ? 1 : Math.round(r() * 100) / 100 })],
  [2, (_r, i, m) => ({ kind: 'title', m, marker: `t${i}` })],
  [8, (_r, _i, m) => ({ kind: 'tick', m, ms: 160 })],
  [8, (_r, _i, m) => ({ kind: 'tick', m, ms: 2000 })],
  [5, (_r, _i, m) => ({ kind: 'sync', m })],
  [4, (_r, _i, m) => ({ kind: 'save', m })],
  [6, (r, _i, m) => ({ kind: 'open', m, chapter: r() < 0.5 ? 0 : r() < 0.5 ? 1 : 2 })],
  [3, (r, _i, m) => ({ kind: 'mode', m, via: r() < 0.5 ? 'button' : 'settings' })],
  [2, (_r, _i, m) => ({ kind: 'offline', m })],
  [3, (_r, _i, m) => ({ kind: 'online', m })],
  [2, (_r, _i, m) => ({ kind: 'net', m, down: true })],
  [3, (_r, _i, m) => ({ kind: 'net', m, down: false })],
  [1.5, (_r, _i, m) => ({ kind: 'fail500', m, on: true })],
  [2, (_r, _i, m) => ({ kind: 'fail500', m, on: false })],
  [2, (_r, _i, m) => ({ kind: 'loseReply', m })],
  [1.2, () => ({ kind: 'serviceKill' })],
  [2.5, () => ({ kind: 'serviceStart' })],
  [1.5, (_r, _i, m) => ({ kind: 'crash', m })],
  [
    9,
    (r, i, m) => {
      const actions: ResolveAction[] = ['remote', 'local', 'merge', 'merge', 'copy']
      const keeps: MergeKeep[] = ['both', 'local', 'remote']
      return { kind: 'choose', m, action: actions[Math.floor(r() * actions.length)], keep: keeps[Math.floor(r() * keeps.length)], marker: `m${i}` }
    },
  ],
  [2, (_r, _i, m) => ({ kind: 'dismiss', m })],
  [
    5,
    (r, i, m) => {
      const saves: SaveKind[] = ['sync', 'save', 'auto']
      return { kind: 'typeDuringSave', m, marker: `${m}${i}`, save: saves[Math.floor(r() * saves.length)], wait: Math.floor(r() * 4) }
    },
  ],
  [0.8, (r, _i, m) => ({ kind: 'killDuringSave', m, wait: Math.floor(r() * 4) })],
  [1.5, (r, _i, m) => ({ kind: 'switchDuringSave', m, chapter: Math.floor(r() * 3) })],
]
const TOTAL_WEIGHT = WEIGHTS.reduce((sum, [w]) => sum + w, 0)

/** The steps of a seed. */
export function generateSteps(seed: number, count: number): Step[] {
  const r = rng(seed)
  const steps: Step[] = []
  for (let i = 0; i < count; i += 1) {
    const m: MachineName = r() < 0.5 ? 'a' : 'b'
    let pick = r() * TOTAL_WEIGHT
    for (const [weight, make] of WEIGHTS) {
      pick -= weight
      if (pick <= 0) {
        steps.push(make(r, i, m))
        break
      }
    }
    if (steps.length === i) steps.push(WEIGHTS[0][1](r, i, m))
  }
  return steps
}

// ---- markers ---------------------------------------------------------------------------------

const MARKER = /‹([a-z]\d+)›/g

export const mark = (id: string) => `‹${id}›`

export function markersIn(text: string): string[] {
  return Array.from(text.matchAll(MARKER), (m) => m[1])
}

/** Marker ids of body text (titles are replaced by the author on purpose and are left out). */
const isBodyMarker = (id: string) => !id.startsWith('t')

export class LossError extends Error {
  constructor(
    message: string,
    readonly stepIndex: number,
  ) {
    super(message)
  }
}

/** Where every marker has been seen. */
class Ledger {
  readonly firstStored = new Map<string, number>()
  readonly safe = new Set<string>()
  step = -1

  stored(text: string) {
    for (const id of markersIn(text)) if (isBodyMarker(id) && !this.firstStored.has(id)) this.firstStored.set(id, this.step)
  }

  versioned(text: string) {
    for (const id of markersIn(text)) {
      this.safe.add(id)
      if (isBodyMarker(id) && !this.firstStored.has(id)) this.firstStored.set(id, this.step)
    }
  }

  atRisk(): string[] {
    return [...this.firstStored.keys()].filter((id) => !this.safe.has(id))
  }
}

// ---- the scenario ----------------------------------------------------------------------------

export interface ScenarioOptions {
  /** The service of this scenario (one of its own when left out). */
  service?: ServiceControl
  backends?: [Backend, Backend]
  /** Called after every step (for tests that look at the state in between). */
  afterStep?: (index: number, step: Step, scenario: Scenario) => Promise<void> | void
  /** Checks the on-disk places after every step (on by default). */
  checkEveryStep?: boolean
  log?: (line: string) => void
}

let phoneCounter = 15000000000 + Math.floor(Math.random() * 1_000_000) * 100

export class Scenario {
  readonly machines = {} as Record<MachineName, Machine>
  readonly nets = {} as Record<MachineName, FaultyNetwork>
  readonly disks = {} as Record<MachineName, MachineDisk>
  readonly chapters: number[] = []
  readonly ledger = new Ledger()
  private readonly inspectors = new Map<MachineName, ChapterStore>()
  private direct!: HttpClient
  private author = ''
  private bookId = 0
  private acceptedSeen = { a: 0, b: 0 }
  readonly history: string[] = []

  readonly service: ServiceControl
  private readonly ownService: boolean

  constructor(readonly options: ScenarioOptions) {
    this.ownService = !options.service
    this.service = options.service ?? new ServiceControl()
  }

  async setUp(): Promise<void> {
    await this.service.start()
    // The test's own calls (set-up and checks) wait long: a loaded machine hashes a password slowly,
    // and a timeout there says nothing of the chapter sync under test.
    this.direct = new HttpClient(this.service.origin, 60_000)
    phoneCounter += 1
    await this.direct.register(String(phoneCounter))
    const profile = await this.direct.get<{ id?: number; userId?: number }>('/user/info/person').catch(() => null)
    this.author = String(profile?.data?.id ?? profile?.data?.userId ?? phoneCounter)
    this.bookId = (await this.direct.post<{ id: number }>('/writing/book/bookAdd', { title: '双机记' })).data.id
    for (let i = 0; i < 3; i += 1) {
      const title = `第${i + 1}章`
      const id = (await this.direct.post<{ id: number }>('/writing/chapter/chapterAdd', { bookId: this.bookId, title })).data.id
      await this.direct.post('/writing/chapter/chapterSaveContent', {
        id,
        title,
        textContent: `开篇${i + 1}`,
        expectedVersion: 0,
        runPostProcess: false,
      })
      this.chapters.push(id)
    }
    const [first, second] = this.options.backends ?? ['indexeddb', 'database']
    const names: MachineName[] = ['a', 'b']
    for (const [m, backend] of [
      ['a', first],
      ['b', second],
    ] as Array<[MachineName, Backend]>) {
      this.nets[m] = await new FaultyNetwork(() => this.service.origin).start()
      this.disks[m] = new MachineDisk(backend)
      await this.disks[m].open()
      this.inspectors.set(m, await this.disks[m].store())
    }
    for (const m of names) {
      this.machines[m] = await this.startMachine(m)
      await this.machines[m].session.open(this.chapters[0])
    }
  }

  private startMachine(m: MachineName): Promise<Machine> {
    return Machine.start({
      name: m,
      disk: this.disks[m],
      serviceOrigin: this.nets[m].origin,
      token: this.direct.token,
      author: this.author,
      bookId: this.bookId,
      observer: { stored: (t) => this.ledger.stored(t), versioned: (t) => this.ledger.versioned(t) },
    })
  }

  async tearDown(): Promise<void> {
    for (const m of ['a', 'b'] as MachineName[]) {
      this.machines[m]?.kill()
      await this.nets[m]?.stop()
    }
    if (this.ownService) await this.service.stop()
  }

  // ---- running steps ----

  async run(steps: Step[]): Promise<void> {
    for (let i = 0; i < steps.length; i += 1) {
      this.ledger.step = i
      this.history.push(describeStep(steps[i]))
      await this.apply(steps[i])
      if (this.options.checkEveryStep !== false) await this.checkOnDisk(i, steps[i])
      await this.options.afterStep?.(i, steps[i], this)
    }
  }

  async apply(step: Step): Promise<void> {
    switch (step.kind) {
      case 'serviceKill':
        return this.service.kill()
      case 'serviceStart':
        return this.service.start()
    }
    const x = this.machines[step.m]
    const session = x.session
    switch (step.kind) {
      case 'type':
        x.type(`${mark(step.marker)}风起于青萍之末`, step.at)
        return
      case 'title':
        x.retitle(`章${mark(step.marker)}`)
        return
      case 'tick':
        x.timers.advance(step.ms)
        await session.idle()
        return
      case 'sync':
        await session.syncNow()
        await session.idle()
        return
      case 'save':
        await session.save({ silent: false })
        await session.idle()
        return
      case 'open':
        return this.open(step.m, this.chapters[step.chapter])
      case 'mode': {
        if (step.via === 'button') await session.toggleSyncMode()
        else {
          const next = session.state.syncMode === 'auto' ? 'local_only' : 'auto'
          await x.engine.store.setLocalWritingSettings({ syncMode: next })
          await session.adoptMode(next)
        }
        await session.idle()
        return
      }
      case 'offline':
        x.online = false
        return
      case 'online':
        x.online = true
        await session.online()
        await session.idle()
        return
      case 'net':
        this.nets[step.m].down = step.down
        return
      case 'fail500':
        this.nets[step.m].fail500 = step.on
        return
      case 'loseReply':
        this.nets[step.m].dropNextReply = true
        return
      case 'crash':
        return this.crash(step.m)
      case 'choose':
        return this.choose(step)
      case 'dismiss':
        session.dismissConflict()
        return
      case 'typeDuringSave': {
        const saving = step.save === 'sync' ? session.syncNow() : step.save === 'save' ? session.save({ silent: false }) : (x.timers.advance(2000), session.idle())
        for (let i = 0; i < step.wait; i += 1) await new Promise((done) => setImmediate(done))
        x.type(`${mark(step.marker)}雨打芭蕉`)
        x.timers.advance(160)
        await saving
        await session.idle()
        return
      }
      case 'switchDuringSave': {
        // The automatic save fires just as another chapter starts loading.
        x.timers.advance(2000)
        await session.open(this.chapters[step.chapter])
        await session.idle()
        return
      }
      case 'killDuringSave': {
        const saving = session.syncNow()
        for (let i = 0; i < step.wait; i += 1) await new Promise((done) => setImmediate(done))
        await this.service.kill()
        await saving
        await session.idle()
        return
      }
    }
  }

  /** Opens a chapter as the chapter tree does: unsaved changes are saved first, and a failed save keeps the chapter. */
  async open(m: MachineName, chapterId: number): Promise<void> {
    const session = this.machines[m].session
    if (session.state.chapterId !== null && session.state.chapterId !== chapterId && session.ready()) {
      const ok = await session.ensurePersisted({ silent: true })
      await session.idle()
      if (!ok) return
    }
    await session.open(chapterId)
    await session.idle()
  }

  async crash(m: MachineName): Promise<void> {
    const old = this.machines[m]
    const open = old.session.state.chapterId
    old.kill()
    this.machines[m] = await this.startMachine(m)
    if (open !== null) await this.machines[m].session.open(open)
    await this.machines[m].session.idle()
  }

  async choose(step: Extract<Step, { kind: 'choose' }>): Promise<void> {
    const session = this.machines[step.m].session
    const conflict = session.state.conflict
    if (!conflict) return
    const local = conflict.local.textContent.split('\n').filter(Boolean)
    const remote = conflict.remote.textContent.split('\n').filter(Boolean)
    const lines = step.keep === 'local' ? local : step.keep === 'remote' ? remote : [...local, ...remote.filter((l) => !local.includes(l))]
    lines.push(`${mark(step.marker)}合并时新写的一句`)
    await session.resolve({ action: step.action, title: conflict.local.title || conflict.remote.title, textContent: lines.join('\n') })
    await session.idle()
  }

  // ---- checks ----

  private noteAccepted() {
    for (const m of ['a', 'b'] as MachineName[]) {
      const accepted = this.nets[m].accepted
      for (let i = this.acceptedSeen[m]; i < accepted.length; i += 1) {
        for (const id of markersIn(`${accepted[i].title}\n${accepted[i].textContent}`)) this.ledger.safe.add(id)
      }
      this.acceptedSeen[m] = accepted.length
    }
  }

  /** Every text a machine holds on disk (records, conflicts, outbox) and the markers of its local versions. */
  async onDisk(m: MachineName): Promise<{ text: string; versions: string }> {
    const store = this.inspectors.get(m)!
    const parts: string[] = []
    const versions: string[] = []
    for (const id of this.chapters) {
      const record = await store.getChapterByIdentity(this.author, this.bookId, id)
      if (record) parts.push(record.title, record.textContent)
      const conflict = await store.getConflict(this.author, this.bookId, id)
      if (conflict) parts.push(conflict.local.title, conflict.local.textContent)
      for (const v of await store.listChapterVersions(this.author, this.bookId, id)) versions.push(v.title, v.textContent)
    }
    for (const action of await store.listSyncActions()) parts.push(action.payload?.title ?? '', action.payload?.textContent ?? '')
    return { text: parts.join('\n'), versions: versions.join('\n') }
  }

  /** The service's text and history of every chapter of the book (asked directly, not through a proxy). */
  async onService(): Promise<string> {
    await this.service.start()
    const parts: string[] = []
    const tree = await this.direct.get<Array<{ children?: Array<{ id: number }> }>>('/writing/volume/volumeTree', { bookId: this.bookId })
    const ids = new Set(this.chapters)
    for (const volume of tree.data ?? []) for (const c of volume.children ?? []) ids.add(c.id)
    for (const id of ids) {
      const detail = await this.direct.get<{ title: string; textContent: string }>('/writing/chapter/chapterDetail', { id })
      parts.push(detail.data.title, detail.data.textContent)
      const history = await this.direct.get<Array<{ title: string; textContent: string }>>('/writing/chapter/chapterHistoryList', { chapterId: id })
      for (const h of history.data ?? []) parts.push(h.title, h.textContent)
    }
    return parts.join('\n')
  }

  private lossMessage(id: string, where: string, index: number, step: Step | null): string {
    const first = this.ledger.firstStored.get(id)
    const recent = this.history.slice(Math.max(0, this.history.length - 12)).map((line, k, all) => `  ${this.history.length - all.length + k}: ${line}`)
    return [
      `marker ${mark(id)} lost ${where}${step ? ` at step ${index} (${describeStep(step)})` : ''}; first on disk at step ${first}`,
      'last steps:',
      ...recent,
    ].join('\n')
  }

  /** After a step: every marker that reached a disk is on a disk still, or safe. */
  async checkOnDisk(index: number, step: Step): Promise<void> {
    this.noteAccepted()
    let risk = this.ledger.atRisk()
    if (!risk.length) return
    const disks = await Promise.all((['a', 'b'] as MachineName[]).map((m) => this.onDisk(m)))
    for (const d of disks) for (const id of markersIn(d.versions)) this.ledger.safe.add(id)
    const held = disks.map((d) => d.text).join('\n')
    risk = risk.filter((id) => !this.ledger.safe.has(id) && !held.includes(mark(id)))
    if (!risk.length) return
    // The service may hold it without the proxy having seen the answer (killed mid-request).
    const service = await this.onService()
    for (const id of risk) if (service.includes(mark(id))) this.ledger.safe.add(id)
    const lost = risk.filter((id) => !this.ledger.safe.has(id))
    if (lost.length) throw new LossError(lost.map((id) => this.lossMessage(id, 'from every disk and the service', index, step)).join('\n'), index)
  }

  // ---- settling and the final checks ----

  /** Network, service and machines come back; every chapter is opened, every conflict resolved, everything sent. */
  async settle(): Promise<void> {
    await this.service.start()
    for (const m of ['a', 'b'] as MachineName[]) {
      const net = this.nets[m]
      net.down = false
      net.fail500 = false
      net.dropNextReply = false
      this.machines[m].online = true
    }
    for (let round = 0; round < 6; round += 1) {
      for (const m of ['a', 'b'] as MachineName[]) {
        const x = this.machines[m]
        await x.session.idle()
        if (x.session.state.syncMode === 'local_only') await x.session.toggleSyncMode()
        await x.session.idle()
        for (const id of this.chapters) {
          await this.resolveAll(m)
          await this.open(m, id)
          await this.resolveAll(m)
          await x.session.syncNow()
          await x.session.idle()
          await this.resolveAll(m)
        }
      }
      if (await this.inStep()) return
    }
    throw new LossError(`the machines did not come into step with the service:\n${await this.describeState()}`, -1)
  }

  private async resolveAll(m: MachineName) {
    for (let i = 0; i < 4; i += 1) {
      const session = this.machines[m].session
      if (!session.state.conflict) return
      await session.resolve({ action: 'local' })
      await session.idle()
    }
  }

  /** Both machines hold every chapter clean, as the service has it, with no conflict and an empty outbox. */
  async inStep(): Promise<boolean> {
    for (const id of this.chapters) {
      const detail = await this.direct.get<{ title: string; textContent: string }>('/writing/chapter/chapterDetail', { id })
      for (const m of ['a', 'b'] as MachineName[]) {
        const store = this.inspectors.get(m)!
        const record = await store.getChapterByIdentity(this.author, this.bookId, id)
        if (!record || record.dirty || record.conflict) return false
        if (record.textContent !== detail.data.textContent) return false
        if (await store.getConflict(this.author, this.bookId, id)) return false
      }
    }
    for (const m of ['a', 'b'] as MachineName[]) if ((await this.inspectors.get(m)!.listSyncActions()).length) return false
    return true
  }

  async describeState(): Promise<string> {
    const lines: string[] = []
    const service = new Map<number, { textContent: string; contentVersion: number }>()
    for (const id of this.chapters) service.set(id, (await this.direct.get('/writing/chapter/chapterDetail', { id })).data)
    for (const m of ['a', 'b'] as MachineName[]) {
      const store = this.inspectors.get(m)!
      for (const id of this.chapters) {
        const r = await store.getChapterByIdentity(this.author, this.bookId, id)
        const c = await store.getConflict(this.author, this.bookId, id)
        const on = service.get(id)!
        const facts = r
          ? `dirty=${r.dirty} conflict=${r.conflict} localOnly=${r.localOnly} v${r.remoteVersion} (service v${on.contentVersion}) text ${r.textContent === on.textContent ? '=' : '≠'} service, base ${r.baseTextContent === on.textContent ? '=' : '≠'} service`
          : 'none'
        lines.push(`${m} ch${id}: ${facts}${c ? ' +conflict record' : ''}`)
      }
      lines.push(`${m} outbox: ${(await store.listSyncActions()).map((a) => a.id).join(', ') || 'empty'}`)
    }
    return lines.join('\n')
  }

  /**
   * After settling: every marker that ever reached a disk is in the service's text or history or
   * in a local version, and no machine keeps a conflict record its chapter record does not show.
   */
  async checkFinal(): Promise<void> {
    const service = await this.onService()
    const versions = (await Promise.all((['a', 'b'] as MachineName[]).map((m) => this.onDisk(m)))).map((d) => d.versions).join('\n')
    const lost = [...this.ledger.firstStored.keys()].filter((id) => !service.includes(mark(id)) && !versions.includes(mark(id)))
    if (lost.length) throw new LossError(lost.map((id) => this.lossMessage(id, 'after settling (not on the service nor in a local version)', -1, null)).join('\n'), -1)
    for (const m of ['a', 'b'] as MachineName[]) {
      const store = this.inspectors.get(m)!
      for (const id of this.chapters) {
        const conflict = await store.getConflict(this.author, this.bookId, id)
        const record = await store.getChapterByIdentity(this.author, this.bookId, id)
        if (conflict && !record?.conflict) throw new LossError(`machine ${m} keeps a conflict record for chapter ${id} whose chapter record is not in conflict`, -1)
      }
    }
  }
}

export interface Outcome {
  ok: boolean
  error?: Error
  stepIndex?: number
  /** Times the service was killed. */
  kills?: number
}

/** Runs steps on a fresh author, settles, checks; never throws. */
export async function runScenario(options: ScenarioOptions, steps: Step[]): Promise<Outcome> {
  const scenario = new Scenario(options)
  try {
    await scenario.setUp()
    await scenario.run(steps)
    await scenario.settle()
    await scenario.checkFinal()
    return { ok: true, kills: scenario.service.kills }
  } catch (error) {
    const err = error instanceof Error ? error : new Error(String(error))
    if (!(error instanceof LossError)) err.message = `${err.message}\nlast steps:\n${scenario.history.slice(-12).join('\n')}\n${err.stack ?? ''}`
    return { ok: false, error: err, stepIndex: error instanceof LossError ? error.stepIndex : undefined, kills: scenario.service.kills }
  } finally {
    await scenario.tearDown().catch(() => undefined)
  }
}

/**
 * Shrinks a failing step list: drops chunks (halves, then smaller) while the run still fails,
 * trying each smaller list twice (the network and the service are real, so a run can differ).
 */
export async function shrinkSteps(options: ScenarioOptions, steps: Step[], log: (line: string) => void = () => undefined): Promise<Step[]> {
  let current = steps
  const fails = async (candidate: Step[]) => {
    for (let attempt = 0; attempt < 2; attempt += 1) if (!(await runScenario(options, candidate)).ok) return true
    return false
  }
  for (let chunk = Math.max(1, Math.floor(current.length / 2)); chunk >= 1; chunk = Math.floor(chunk / 2)) {
    let start = 0
    while (start < current.length) {
      const candidate = [...current.slice(0, start), ...current.slice(start + chunk)]
      if (candidate.length && (await fails(candidate))) {
        current = candidate
        log(`shrunk to ${current.length} steps`)
      } else start += chunk
    }
  }
  return current
}
