// The workbench's generation run: streamed passes merged into the open chapter, the gate after
// each pass, beats, re-plans, sentence completion, and the move to the next chapter, with quiet
// saves between. The page owns the state object (reactive) and hands in the outside calls.
import { fallbackVerdict, readVerdict, type GateVerdict } from './gate'
import {
  chapterTargets,
  countWords,
  endsSentence,
  lastChars,
  MAX_COMPLETIONS,
  MAX_PASSES,
  mergeStreamText,
  needsCompletion,
  passTokenLimit,
  type Targets,
} from './text'

export interface SceneBeat {
  beatNo?: number
  title?: string
  objective?: string
  conflict?: string
  payoff?: string
  exitHook?: string
}

export interface ChapterPlan {
  targetWords?: number
  sceneBeats?: SceneBeat[]
  currentBeatIndex?: number
  segmentGoal?: string
  chapterFunction?: string
  mustPayoff?: string
  mustHook?: string
  forbiddenDrift?: string[]
  chapterStatus?: string
  [key: string]: unknown
}

export interface ChapterEntry {
  id: number
  title: string
  words: number
  summary: string
  planMeta: ChapterPlan | null
}

export interface VolumeEntry {
  id: number
  title: string
  planMeta: { goal?: string; [key: string]: unknown } | null
  chapters: ChapterEntry[]
}

export type ChapterStatus = 'idle' | 'manual' | 'generating' | 'completed' | 'blocked'
export type RunState = 'idle' | 'generating' | 'paused' | 'completed' | 'error'
export type PauseReason = 'pause' | 'stop' | 'switch' | 'teardown'

export interface WorkbenchState {
  bookId: number | null
  draftId: number | null
  volumes: VolumeEntry[]
  statuses: Record<number, ChapterStatus>
  chapterId: number | null
  title: string
  summary: string
  text: string
  plan: ChapterPlan | null
  runState: RunState
  runMessage: string
  /** The chapter the run is writing (the open chapter, unless view mode shows another). */
  generatingId: number | null
  blockedId: number | null
  blockedPrevId: number | null
  loading: boolean
  chapterLoading: boolean
  saving: boolean
  lastSavedAt: number
  /** What was last saved: title, outline, text and plan. */
  snapshot: string
}

export function createState(): WorkbenchState {
  return {
    bookId: null,
    draftId: null,
    volumes: [],
    statuses: {},
    chapterId: null,
    title: '',
    summary: '',
    text: '',
    plan: null,
    runState: 'idle',
    runMessage: '',
    generatingId: null,
    blockedId: null,
    blockedPrevId: null,
    loading: false,
    chapterLoading: false,
    saving: false,
    lastSavedAt: 0,
    snapshot: '',
  }
}

export interface StreamHandlers {
  onText: (piece: string) => void
  onDone: () => void
  onError: (message: string) => void
  onMeta: (meta: unknown) => void
}

export interface OpenedChapter {
  title: string
  summary: string
  textContent: string
  planMeta: ChapterPlan | null
}

export interface SaveOutcome {
  ok: boolean
  wordCount?: number
}

export interface WorkbenchDeps {
  stream(body: Record<string, unknown>, handlers: StreamHandlers, signal: AbortSignal): Promise<void>
  /** An assist scene's `data`; rejects on failure. */
  assist(scene: string, variables: Record<string, unknown>): Promise<unknown>
  openChapter(id: number): Promise<OpenedChapter>
  loadTree(): Promise<VolumeEntry[]>
  /** Sends the chapter (plan and outline, then the text); false when it did not reach the service cleanly. */
  saveChapter(chapter: { id: number; title: string; summary: string; text: string; plan: ChapterPlan | null }, postProcess: boolean): Promise<SaveOutcome>
  /** Keeps the text being streamed in the local store. */
  keepLocal(id: number, title: string, text: string): void
  notify(kind: 'success' | 'warning' | 'error' | 'info', message: string): void
}

export interface PassResult {
  state: 'done' | 'error' | 'aborted'
  finishReason?: string
  message?: string
  reason?: PauseReason
}

const COMPLETE_AT_MAX = '只补完整当前最后一句，顺手收住这一拍，不要开启新情节，不要再展开新的冲突。'
const COMPLETE_AT_END = '只补完整当前最后一句，让这一段自然收住，不要开启新情节。'
const CONTINUE_CUT = '从上一句最后一个字后面直接接上，先把未完成的句子补完整，再继续当前动作。'
const REPLAN_FOCUS = '按新的章节节拍继续推进，不要回到旧的铺陈。'
const BEAT_FOCUS = '进入下一 beat，继续推进当前章群目标。'
export const TEXTS = {
  noChapter: '缺少章节信息',
  noMaterial: '请先生成大纲或输入正文后再续写',
  noOutline: '请先生成细纲或输入正文后再续写',
  aiFailed: 'AI 生成失败',
  replanFailed: '章节节奏需要重规划，请检查后继续生成。',
  passCap: '已达到当前章最大续写轮次，请检查本章内容后继续生成。',
  emptyPass: 'AI 本轮没有写出新内容，已暂停生成，请检查后继续。',
  nextHasText: '下一章已有正文，已暂停自动推进，请确认后继续',
  bookDone: '整本书已自动推进完成',
  expandFailed: '下一章群展开失败',
  saveFailed: '本章未能同步到服务，已暂停生成；正文已保存在本机。',
}

/** Text being streamed goes to the local store at most this often. */
const KEEP_LOCAL_EVERY_MS = 1000
/** Streamed text reaches the screen at most this often. */
const SHOW_EVERY_MS = 150

export class Workbench {
  /** The current run's number; a callback of an older run changes nothing. */
  runId = 0
  private controller: AbortController | null = null
  private passPromise: Promise<PassResult> | null = null
  private pauseReason: PauseReason | null = null
  private base = ''
  private received = ''
  private passRun = 0
  private passChapter: number | null = null
  private lastKeep = 0
  private commitQueued = false

  constructor(
    readonly state: WorkbenchState,
    private readonly deps: WorkbenchDeps,
  ) {}

  get running(): boolean {
    return this.state.runState === 'generating'
  }

  targets(): Targets {
    return chapterTargets(this.state.plan)
  }

  allChapters(): ChapterEntry[] {
    return this.state.volumes.flatMap((v) => v.chapters)
  }

  entry(id: number | null): ChapterEntry | undefined {
    return id === null ? undefined : this.allChapters().find((c) => c.id === id)
  }

  volumeOf(id: number | null): VolumeEntry | undefined {
    return this.state.volumes.find((v) => v.chapters.some((c) => c.id === id))
  }

  currentBeat(plan: ChapterPlan | null = this.state.plan): SceneBeat | null {
    const beats = plan?.sceneBeats
    if (!Array.isArray(beats) || !beats.length) return null
    const i = Number(plan?.currentBeatIndex)
    return (Number.isInteger(i) && i >= 0 && i < beats.length ? beats[i] : beats[0]) ?? null
  }

  snapshotOf(): string {
    return JSON.stringify([this.state.title, this.state.summary.trim(), this.state.text, this.state.plan])
  }

  /** Initial status of a chapter in the list. */
  static initialStatus(c: ChapterEntry): ChapterStatus {
    if (c.planMeta?.chapterStatus === 'completed') return 'completed'
    return c.words > 0 ? 'manual' : 'idle'
  }

  private byWords(): ChapterStatus {
    return countWords(this.state.text) > 0 ? 'manual' : 'idle'
  }

  private setStatus(id: number | null, status: ChapterStatus) {
    if (id !== null) this.state.statuses[id] = status
  }

  private updateWords() {
    const e = this.entry(this.state.chapterId)
    if (e) e.words = countWords(this.state.text)
  }

  // ---- chapters ------------------------------------------------------------------------------

  async openChapter(id: number): Promise<void> {
    this.state.chapterLoading = true
    try {
      const c = await this.deps.openChapter(id)
      this.state.chapterId = id
      this.state.runState = 'idle'
      this.state.runMessage = ''
      this.state.title = c.title
      this.state.summary = c.summary
      this.state.text = c.textContent.replace(/\r/g, '')
      this.state.plan = c.planMeta
      if (this.state.statuses[id] !== 'completed') this.setStatus(id, this.byWords())
      this.state.snapshot = this.snapshotOf()
      this.updateWords()
    } finally {
      this.state.chapterLoading = false
    }
  }

  /** Saves the open chapter; false when nothing could be saved or it did not reach the service. */
  async save(options: { quiet?: boolean; postProcess?: boolean; mayPause?: boolean } = {}): Promise<boolean> {
    const s = this.state
    if (s.chapterId === null) return false
    if (options.mayPause && this.running) await this.pause('pause')
    this.commit()
    if (!s.title.trim()) {
      if (!options.quiet) this.deps.notify('warning', '章节标题不能为空')
      return false
    }
    if (s.saving) return false
    if (this.snapshotOf() === s.snapshot) {
      if (!options.quiet) this.deps.notify('success', '内容已保存')
      return true
    }
    const postProcess = options.postProcess !== false
    const id = s.chapterId
    const sent = { id, title: s.title.trim(), summary: s.summary.trim(), text: s.text.replace(/\r/g, ''), plan: s.plan }
    const snapshot = this.snapshotOf()
    s.saving = true
    try {
      const out = await this.deps.saveChapter(sent, postProcess)
      const e = this.entry(id)
      if (e) {
        e.title = sent.title
        e.summary = sent.summary
        e.words = out.wordCount ?? countWords(sent.text)
      }
      if (!out.ok) return false
      const status = s.statuses[id]
      if (status !== 'generating' && status !== 'completed' && status !== 'blocked') this.setStatus(id, countWords(sent.text) ? 'manual' : 'idle')
      s.snapshot = snapshot
      s.lastSavedAt = Date.now()
      if (!options.quiet) this.deps.notify('success', postProcess ? '章节已保存并同步记忆' : '内容已保存')
      return true
    } catch {
      if (!options.quiet) this.deps.notify('error', '保存失败，请稍后重试')
      return false
    } finally {
      s.saving = false
    }
  }

  // ---- passes --------------------------------------------------------------------------------

  /**
   * Shows what arrived a little later, in one change: pieces come far more often than an author
   * reads them, and each change of the text lays the whole text box out again.
   */
  private scheduleCommit() {
    if (this.commitQueued) return
    this.commitQueued = true
    const run = () => {
      this.commitQueued = false
      this.commit()
    }
    setTimeout(run, SHOW_EVERY_MS)
  }

  /** Makes the chapter text the merge of the pass's base and what it received so far. */
  private commit() {
    if (this.passChapter === null || this.passChapter !== this.state.chapterId) return
    this.state.text = mergeStreamText(this.base, this.received)
    this.updateWords()
  }

  private passVariables(focus: string, s: WorkbenchState, t: Targets) {
    const text = s.text.trim()
    const plan = s.plan ?? {}
    const selection = text ? lastChars(text, 1200) : s.summary.trim()
    const context: string[] = []
    if (text && !endsSentence(text)) {
      context.push(`上一句未完成，下面这段只用于定位，禁止重复输出：${lastChars(text, 180)}\n必须从最后一个字后直接续写，先补完整这句话，不要换段，不要重写上文。`)
    }
    if (focus) context.push(`本轮重点：${focus}`)
    return {
      selection,
      chapterTitle: s.title,
      chapterSummary: s.summary,
      sceneAnchor: lastChars(text, 400),
      volumeGoal: String(this.volumeOf(s.chapterId)?.planMeta?.goal ?? ''),
      segmentGoal: String(plan.segmentGoal ?? ''),
      chapterFunction: String(plan.chapterFunction ?? ''),
      mustPayoff: String(plan.mustPayoff ?? ''),
      mustHook: String(plan.mustHook ?? ''),
      currentBeat: this.currentBeat(),
      forbiddenDrift: Array.isArray(plan.forbiddenDrift) ? plan.forbiddenDrift : [],
      planMeta: s.plan,
      context: context.filter(Boolean).join('\n'),
      query: focus || s.summary.trim() || selection,
      currentWordCount: countWords(s.text),
      targetWordCount: t.target,
      minTargetWords: t.min,
      hardMaxWords: t.max,
    }
  }

  /** One streamed pass into the open chapter. */
  async pass(run: number, focus: string, limit?: number): Promise<PassResult> {
    const s = this.state
    if (s.bookId === null || s.chapterId === null) return { state: 'error', message: TEXTS.noChapter }
    const text = s.text.trim()
    if (!text && !s.summary.trim()) return { state: 'error', message: TEXTS.noMaterial }
    const t = this.targets()
    const body: Record<string, unknown> = {
      scene: 'workflow_write',
      bookId: s.bookId,
      chapterId: s.chapterId,
      maxOutputTokens: passTokenLimit(s.text, t, limit),
      variables: this.passVariables(focus, s, t),
    }
    if (s.draftId !== null) body.draftId = s.draftId
    this.base = s.text
    this.received = ''
    this.passRun = run
    this.passChapter = s.chapterId
    const chapter = s.chapterId
    const controller = new AbortController()
    this.controller = controller
    let finishReason = ''
    let settled: PassResult | null = null
    const current = () => settled === null && this.runId === run && this.state.chapterId === chapter && this.passRun === run
    const work = new Promise<PassResult>((resolve) => {
      const end = (r: PassResult) => {
        if (settled) return
        settled = r
        resolve(r)
      }
      void this.deps
        .stream(
          body,
          {
            onText: (piece) => {
              if (!current() || controller.signal.aborted) return
              this.received += piece
              this.scheduleCommit()
              const now = Date.now()
              if (now - this.lastKeep >= KEEP_LOCAL_EVERY_MS) {
                this.lastKeep = now
                this.deps.keepLocal(chapter, s.title, mergeStreamText(this.base, this.received))
              }
            },
            onMeta: (meta) => {
              if (!current()) return
              const reason = meta && typeof meta === 'object' ? (meta as Record<string, unknown>).finishReason : undefined
              if (typeof reason === 'string' && reason) finishReason = reason
            },
            onDone: () => {
              if (controller.signal.aborted || this.runId !== run || this.state.chapterId !== chapter) {
                end({ state: 'aborted', reason: this.pauseReason ?? 'switch' })
              } else end({ state: 'done', finishReason })
            },
            onError: (message) => {
              if (controller.signal.aborted || this.runId !== run || this.state.chapterId !== chapter) end({ state: 'aborted', reason: this.pauseReason ?? 'switch' })
              else end({ state: 'error', message: message || TEXTS.aiFailed })
            },
          },
          controller.signal,
        )
        .catch((e: unknown) => end({ state: 'error', message: e instanceof Error && e.message ? e.message : TEXTS.aiFailed }))
        .finally(() => end({ state: 'aborted', reason: this.pauseReason ?? 'switch' }))
    })
    this.passPromise = work
    const result = await work
    // What arrived stays: the merge becomes the chapter's text.
    if (this.passChapter === chapter && this.state.chapterId === chapter) this.commit()
    this.passChapter = null
    this.received = ''
    if (this.controller === controller) this.controller = null
    this.passPromise = null
    return result
  }

  // ---- the gate and friends ------------------------------------------------------------------

  private baseVariables() {
    const s = this.state
    const plan = s.plan ?? {}
    return {
      chapterTitle: s.title,
      chapterSummary: s.summary,
      textContent: s.text,
      volumeGoal: String(this.volumeOf(s.chapterId)?.planMeta?.goal ?? ''),
      segmentGoal: String(plan.segmentGoal ?? ''),
      chapterFunction: String(plan.chapterFunction ?? ''),
      mustPayoff: String(plan.mustPayoff ?? ''),
      mustHook: String(plan.mustHook ?? ''),
      planMeta: s.plan,
    }
  }

  async gate(): Promise<GateVerdict> {
    const t = this.targets()
    const words = countWords(this.state.text)
    try {
      const data = await this.deps.assist('workflow_chapter_gate', {
        ...this.baseVariables(),
        tailText: lastChars(this.state.text.trim(), 1200),
        currentWordCount: words,
        minTargetWords: t.min,
        idealTargetWords: t.target,
        hardMaxWords: t.max,
      })
      return readVerdict(data)
    } catch {
      return fallbackVerdict(words)
    }
  }

  // ---- the run -------------------------------------------------------------------------------

  /** Starts a run on the open chapter; resolves when the run ends. */
  async start(): Promise<void> {
    const s = this.state
    if (s.bookId === null || s.chapterId === null || s.loading || this.running) return
    const run = ++this.runId
    this.pauseReason = null
    s.runState = 'generating'
    s.runMessage = ''
    s.blockedId = null
    s.blockedPrevId = null
    s.generatingId = s.chapterId
    this.setStatus(s.chapterId, 'generating')
    if (!s.text.trim() && !s.summary.trim()) {
      s.runState = 'error'
      s.runMessage = TEXTS.noOutline
      this.deps.notify('warning', TEXTS.noOutline)
      this.setStatus(s.chapterId, 'idle')
      s.generatingId = null
      return
    }
    try {
      await this.loop(run)
    } finally {
      if (this.runId === run && s.runState !== 'generating') s.generatingId = null
    }
  }

  private live(run: number) {
    return this.runId === run && this.state.runState === 'generating'
  }

  private endWith(state: RunState, message: string, kind: 'warning' | 'error' | 'success' | null) {
    this.state.runState = state
    this.state.runMessage = message
    if (kind && message) this.deps.notify(kind, message)
  }

  private afterAbort(result: PassResult) {
    if (this.state.runState !== 'generating') return
    this.state.runState = result.reason === 'switch' || result.reason === 'teardown' ? 'idle' : 'paused'
  }

  /** Saves quietly during a run; a save that cannot reach the service cleanly pauses the run. */
  private async runSave(run: number): Promise<boolean> {
    // A save of the author's (started before the run) finishes first: the run's own must go out.
    while (this.state.saving) await new Promise((r) => setTimeout(r, 30))
    if (!this.live(run)) return false
    const ok = await this.save({ quiet: true, postProcess: true })
    if (!ok && this.live(run)) {
      this.setStatus(this.state.chapterId, this.byWords())
      this.endWith('paused', TEXTS.saveFailed, 'warning')
    }
    return ok
  }

  private async loop(run: number): Promise<void> {
    const s = this.state
    let focus = ''
    let passes = 0
    let completions = 0
    while (this.live(run)) {
      const t = this.targets()
      // The cap holds before every pass, whatever led here.
      if (passes >= MAX_PASSES) {
        if (countWords(s.text) >= t.min && endsSentence(s.text)) {
          const verdict = await this.gate()
          if (!this.live(run)) return
          if (!verdict.shouldContinue) {
            if (!(await this.finishChapter(run, verdict))) return
            passes = 0
            focus = ''
            continue
          }
        }
        this.setStatus(s.chapterId, this.byWords())
        this.endWith('paused', TEXTS.passCap, 'warning')
        return
      }
      passes++
      if (countWords(s.text) >= t.max) {
        if (needsCompletion(s.text, t) && completions < MAX_COMPLETIONS) {
          completions++
          const r = await this.pass(run, COMPLETE_AT_MAX, 480)
          if (!(await this.afterPass(run, r))) return
          continue
        }
        if (!(await this.finishChapter(run, null))) return
        passes = 0
        focus = ''
        continue
      }
      const before = s.text
      const r = await this.pass(run, focus)
      if (!(await this.afterPass(run, r))) return
      if (s.text === before) {
        // An answer that adds nothing would only repeat itself.
        this.setStatus(s.chapterId, this.byWords())
        this.endWith('paused', TEXTS.emptyPass, 'warning')
        return
      }
      if (r.finishReason === 'length' && !endsSentence(s.text)) {
        focus = CONTINUE_CUT
        continue
      }
      if (countWords(s.text) < t.min) {
        focus = ''
        continue
      }
      const verdict = await this.gate()
      if (!this.live(run)) return
      focus = verdict.nextFocus
      if (verdict.needReplan) {
        const replanned = await this.replan()
        if (!this.live(run)) return
        if (replanned === 'failed') {
          this.setStatus(s.chapterId, this.byWords())
          this.endWith('paused', TEXTS.replanFailed, 'warning')
          return
        }
        if (replanned === 'replanned') {
          if (!(await this.runSave(run))) return
          focus = verdict.nextFocus || REPLAN_FOCUS
          continue
        }
      }
      if (verdict.advanceBeat && this.currentBeat()) {
        const plan = { ...(s.plan ?? {}) }
        plan.currentBeatIndex = (Number.isInteger(plan.currentBeatIndex) ? Number(plan.currentBeatIndex) : 0) + 1
        plan.chapterStatus = verdict.chapterStatus || 'drafting'
        s.plan = plan
        if (!(await this.runSave(run))) return
        focus = verdict.nextFocus || BEAT_FOCUS
        continue
      }
      if (!verdict.shouldContinue || countWords(s.text) >= t.max) {
        if (countWords(s.text) < t.min) {
          focus = verdict.nextFocus
          continue
        }
        if (needsCompletion(s.text, t) && completions < MAX_COMPLETIONS) {
          completions++
          focus = COMPLETE_AT_END
          continue
        }
        if (!(await this.finishChapter(run, verdict))) return
        passes = 0
        focus = ''
      }
    }
  }

  /** After a pass: false when the run ends (error or abort), else the chapter was saved. */
  private async afterPass(run: number, r: PassResult): Promise<boolean> {
    const s = this.state
    if (r.state === 'error') {
      if (this.runId !== run) return false
      this.setStatus(s.chapterId, this.byWords())
      this.endWith('error', r.message || TEXTS.aiFailed, 'warning')
      return false
    }
    if (r.state === 'aborted') {
      if (this.runId === run) this.afterAbort(r)
      return false
    }
    if (!this.live(run)) return false
    return this.runSave(run)
  }

  private async replan(): Promise<'replanned' | 'none' | 'failed'> {
    const s = this.state
    try {
      const data = (await this.deps.assist('workflow_chapter_replan', {
        chapterTitle: s.title,
        chapterSummary: s.summary,
        textContent: s.text,
        planMeta: s.plan,
      })) as { sceneBeats?: unknown; chapterStatus?: unknown } | null
      const beats = Array.isArray(data?.sceneBeats) ? (data!.sceneBeats as SceneBeat[]) : []
      if (!beats.length) return 'none'
      s.plan = { ...(s.plan ?? {}), sceneBeats: beats, chapterStatus: typeof data?.chapterStatus === 'string' && data.chapterStatus ? data.chapterStatus : 'replanned' }
      return 'replanned'
    } catch {
      return 'failed'
    }
  }

  /** Marks the chapter done, saves and moves on; false when the run ends here. */
  private async finishChapter(run: number, verdict: GateVerdict | null): Promise<boolean> {
    const s = this.state
    if (verdict) s.plan = { ...(s.plan ?? {}), chapterStatus: verdict.chapterStatus || 'completed' }
    this.setStatus(s.chapterId, 'completed')
    if (!(await this.runSave(run))) return false
    if (!this.live(run)) return false
    return this.advance(run)
  }

  nextChapter(): ChapterEntry | undefined {
    const all = this.allChapters()
    const i = all.findIndex((c) => c.id === this.state.chapterId)
    return i >= 0 ? all[i + 1] : undefined
  }

  /** Moves the run to the next chapter; false when the run ends. */
  private async advance(run: number): Promise<boolean> {
    const s = this.state
    const next = this.nextChapter()
    if (!next) {
      let opened = false
      if (s.draftId !== null) {
        try {
          const data = (await this.deps.assist('workflow_segment_expand_next', {})) as {
            expanded?: unknown
            currentSegmentPlan?: { chapters?: { title?: unknown }[] } | null
          } | null
          if (!this.live(run)) return false
          if (data?.expanded === true) {
            s.volumes = await this.deps.loadTree()
            for (const c of this.allChapters()) if (!(c.id in s.statuses)) s.statuses[c.id] = Workbench.initialStatus(c)
            const title = String(data.currentSegmentPlan?.chapters?.[0]?.title ?? '').trim()
            const found = this.allChapters().find((c) => c.title === title)
            if (found) {
              await this.openChapter(found.id)
              opened = true
            }
          }
        } catch (e) {
          this.deps.notify('warning', (e as { message?: string } | null)?.message || TEXTS.expandFailed)
        }
      }
      if (!opened) {
        s.generatingId = null
        this.endWith('completed', TEXTS.bookDone, 'success')
        return false
      }
      return this.continueIn(run)
    }
    if (next.words > 0) {
      const prev = s.chapterId
      await this.openChapter(next.id)
      s.runState = 'paused'
      s.runMessage = TEXTS.nextHasText
      this.deps.notify('warning', TEXTS.nextHasText)
      s.blockedId = next.id
      s.blockedPrevId = prev
      this.setStatus(next.id, 'blocked')
      s.generatingId = null
      return false
    }
    s.blockedId = null
    s.blockedPrevId = null
    await this.openChapter(next.id)
    return this.continueIn(run)
  }

  private continueIn(run: number): boolean {
    if (this.runId !== run) return false
    const s = this.state
    s.runState = 'generating'
    s.runMessage = ''
    s.generatingId = s.chapterId
    this.setStatus(s.chapterId, 'generating')
    return true
  }

  // ---- pausing -------------------------------------------------------------------------------

  /** Pauses a running generation: the pass is aborted and what it wrote is kept. */
  async pause(reason: PauseReason): Promise<void> {
    const s = this.state
    if (!this.running) return
    this.pauseReason = reason
    const pass = this.passPromise
    this.controller?.abort()
    if (pass) await pass
    this.commit()
    this.updateWords()
    if (reason === 'stop') s.runState = 'paused'
    else if (s.runState === 'generating') s.runState = reason === 'switch' || reason === 'teardown' ? 'idle' : 'paused'
    // Whatever the loop does next belongs to a finished run.
    this.runId++
    if (s.statuses[s.chapterId ?? -1] === 'generating') this.setStatus(s.chapterId, this.byWords())
    s.generatingId = null
  }
}
