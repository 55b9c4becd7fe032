// The book builder's wizard: its six steps' data, what each step needs to be complete, how a
// change empties the later steps, the auto-saves, the AI generators and how a stored draft is
// applied. The page (pages/WorkflowBookPage.vue) shows it; everything here runs without a page.
//
// Watchers run synchronously and are held off while the wizard applies data itself (a loaded draft,
// an AI answer): only the author's own changes reset later steps or schedule saves, so opening a
// draft at step 6 never empties it.
import { reactive, ref, watch } from 'vue'
import { resolveErrorMessage } from '@/core/request'
import type { DraftPatch, WorkflowDraft } from '@/core/api/workflowDrafts'
import type { DraftKeeper } from './draftKeeper'

export interface GenreTag {
  label: string
  hot: boolean
}
export interface GenreOption {
  id: string | number
  title: string
  intro: string
  tags: GenreTag[]
  meta: unknown
}
export interface Level {
  title: string
  desc: string
}
export interface Protagonist {
  name: string
  tags: string[]
  personality: string
  goal: string
  goldenFinger: string
  goldenDesc: string
  meta: unknown
}
export interface Role {
  id: number
  name: string
  role: string
  desc: string
  isAntagonist: boolean
  meta: unknown
}
export interface OutlineChapter {
  title: string
  tag: string
  summary: string
  [key: string]: unknown
}
export interface OutlineVolume {
  title: string
  meta: string
  chapters: OutlineChapter[]
}
type Plan = Record<string, unknown>
export interface Outline {
  volumes: OutlineVolume[]
  meta: unknown
  bookPlan: Plan | null
  currentVolumePlan: Plan | null
  currentSegmentPlan: Plan | null
  futureSegmentsPreview: Plan[]
}

export const STEPS = [
  { step: 1, label: '灵感萌芽', message: '请先输入灵感内容' },
  { step: 2, label: '题材定调', message: '请选择一个题材方向' },
  { step: 3, label: '平台定向', message: '请先选择读者方向、发布平台和分类' },
  { step: 4, label: '世界设定', message: '请先生成世界观设定' },
  { step: 5, label: '角色卡池', message: '请至少保留 1 个重要配角' },
  { step: 6, label: '生成大纲', message: '请先生成大纲' },
] as const

export const AUDIENCES = ['男频', '女频', '出版']
export const PLATFORMS = ['起点', '番茄', '晋江', '七猫', '纵横', '长佩', '飞卢']
export const CATEGORIES = ['都市', '玄幻', '仙侠', '科幻', '历史', '悬疑', '言情', '轻小说']
export const PERSPECTIVES = [
  { value: 'third', label: '第三人称', desc: '默认更稳，适合大多数网文推进和多角色调度。' },
  { value: 'first', label: '第一人称', desc: '代入感更强，但更依赖主角视角控制。' },
] as const

export const FALLBACK = 'AI 生成失败，请稍后重试'
export const MARKET_FALLBACK = 'AI 推荐失败，可手动选择'

// ---- reading values ---------------------------------------------------------------------------

type Obj = Record<string, unknown>
const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v)
const text = (v: unknown): string => (typeof v === 'string' ? v.trim() : typeof v === 'number' ? String(v) : '')
const blank = (v: unknown) => !text(v)

function tagOf(raw: unknown, first: boolean): GenreTag | null {
  if (typeof raw === 'string') return raw.trim() ? { label: raw.trim(), hot: first } : null
  if (!isObj(raw)) return null
  const label = ['label', 'name', 'text', 'value'].map((k) => text(raw[k])).find((s) => s) ?? ''
  if (!label) return null
  return { label, hot: typeof raw.hot === 'boolean' ? raw.hot : first }
}

/** The usable genre options of an answer: `options`, the list itself, or one option object. */
export function readGenreOptions(data: unknown): GenreOption[] {
  const list = Array.isArray(data) ? data : isObj(data) && Array.isArray(data.options) ? data.options : isObj(data) ? [data] : []
  const out: GenreOption[] = []
  list.forEach((raw, i) => {
    if (!isObj(raw)) return
    const tags: GenreTag[] = []
    for (const t of Array.isArray(raw.tags) ? raw.tags : []) {
      const tag = tagOf(t, tags.length === 0)
      if (tag) tags.push(tag)
    }
    const title = text(raw.title)
    const intro = text(raw.intro)
    if (!title || !intro || !tags.length) return
    const id = typeof raw.id === 'number' || (typeof raw.id === 'string' && raw.id) ? (raw.id as string | number) : Date.now() + i
    out.push({ id, title, intro, tags, meta: raw.meta ?? null })
  })
  return out
}

function readLevels(v: unknown): Level[] {
  if (!Array.isArray(v)) return []
  return v
    .map((l) => (typeof l === 'string' ? { title: l.trim(), desc: '' } : isObj(l) ? { title: text(l.title), desc: text(l.desc) } : null))
    .filter((l): l is Level => !!l && !!l.title)
}

const strings = (v: unknown): string[] => (Array.isArray(v) ? v.map(text).filter(Boolean) : [])

export function readProtagonist(v: unknown): Protagonist | null {
  if (!isObj(v)) return null
  return {
    name: text(v.name),
    tags: strings(v.tags),
    personality: text(v.personality),
    goal: text(v.goal),
    goldenFinger: text(v.goldenFinger),
    goldenDesc: text(v.goldenDesc),
    meta: v.meta ?? null,
  }
}

export function readRoles(v: unknown): Role[] {
  if (!Array.isArray(v)) return []
  const out: Role[] = []
  v.forEach((r, i) => {
    if (!isObj(r) || !text(r.name)) return
    out.push({
      id: typeof r.id === 'number' ? r.id : Number(r.id) || Date.now() + i,
      name: text(r.name),
      role: text(r.role),
      desc: text(r.desc),
      isAntagonist: r.isAntagonist === true,
      meta: r.meta ?? null,
    })
  })
  return out
}

function readChapters(v: unknown): OutlineChapter[] {
  if (!Array.isArray(v)) return []
  return v.filter(isObj).map((c) => ({ ...c, title: text(c.title), tag: text(c.tag), summary: text(c.summary) }))
}

export function readOutline(data: unknown): Outline {
  const list = Array.isArray(data) ? data : isObj(data) && Array.isArray(data.volumes) ? data.volumes : []
  const volumes = list.filter(isObj).map((v) => ({ title: text(v.title), meta: text(v.meta), chapters: readChapters(v.chapters) }))
  const o = isObj(data) ? data : {}
  return {
    volumes,
    meta: o.meta ?? null,
    bookPlan: isObj(o.bookPlan) ? o.bookPlan : null,
    currentVolumePlan: isObj(o.currentVolumePlan) ? o.currentVolumePlan : null,
    currentSegmentPlan: isObj(o.currentSegmentPlan) ? o.currentSegmentPlan : null,
    futureSegmentsPreview: Array.isArray(o.futureSegmentsPreview) ? o.futureSegmentsPreview.filter(isObj) : [],
  }
}

// ---- the wizard's state -----------------------------------------------------------------------

export const emptyOutline = (): Outline => ({
  volumes: [],
  meta: null,
  bookPlan: null,
  currentVolumePlan: null,
  currentSegmentPlan: null,
  futureSegmentsPreview: [],
})

export function createWizardState() {
  return reactive({
    currentStep: 1,
    ideaText: '',
    ideaMeta: null as unknown,
    genreOptions: [] as GenreOption[],
    selectedGenreId: null as string | number | null,
    perspective: 'third' as 'first' | 'third',
    market: { audience: '', platform: '', category: '', workflowProfileCode: '', meta: null as unknown },
    world: {
      powerSources: [] as string[],
      socialOrders: [] as string[],
      powerSource: '',
      socialOrder: '',
      levelSystem: [] as Level[],
      meta: null as unknown,
    },
    roles: { protagonist: null as Protagonist | null, supportingRoles: [] as Role[], meta: null as unknown },
    selectedRoleId: null as number | null,
    outline: emptyOutline(),
  })
}

export type WizardState = ReturnType<typeof createWizardState>

export const selectedGenre = (s: WizardState) => s.genreOptions.find((o) => o.id === s.selectedGenreId) ?? null

/** Empties the data of `from` and every later step. */
export function emptyFrom(s: WizardState, from: number) {
  if (from <= 2) {
    s.genreOptions = []
    s.selectedGenreId = null
    s.perspective = 'third'
  }
  if (from <= 3) s.market = { audience: '', platform: '', category: '', workflowProfileCode: '', meta: null }
  if (from <= 4) s.world = { powerSources: [], socialOrders: [], powerSource: '', socialOrder: '', levelSystem: [], meta: null }
  if (from <= 5) {
    s.roles = { protagonist: null, supportingRoles: [], meta: null }
    s.selectedRoleId = null
  }
  if (from <= 6) s.outline = emptyOutline()
}

export function stepComplete(s: WizardState, step: number): boolean {
  switch (step) {
    case 1:
      return !blank(s.ideaText)
    case 2:
      return s.genreOptions.length > 0 && !!selectedGenre(s) && (s.perspective === 'first' || s.perspective === 'third')
    case 3:
      return !blank(s.market.audience) && !blank(s.market.platform) && !blank(s.market.category)
    case 4:
      return !blank(s.world.powerSource) && !blank(s.world.socialOrder) && s.world.levelSystem.length > 0
    case 5:
      return s.roles.supportingRoles.length >= 1
    case 6:
      return s.outline.volumes.length > 0
    default:
      return false
  }
}

export function stepMessage(step: number): string {
  return STEPS.find((x) => x.step === step)?.message ?? '请先完成上一步设定'
}

/** The lowest step whose condition fails (6 when all hold). */
export function firstIncompleteStep(s: WizardState): number {
  for (let i = 1; i <= 6; i++) if (!stepComplete(s, i)) return i
  return 6
}

// The parts of the snapshot, one per step.
export const genreData = (s: WizardState) => {
  const g = selectedGenre(s)
  return g ? { ...g, perspective: s.perspective } : null
}
export const marketData = (s: WizardState) => ({ ...s.market })
export const worldData = (s: WizardState) => ({
  powerSource: s.world.powerSource,
  socialOrder: s.world.socialOrder,
  levelSystem: s.world.levelSystem.map((l) => ({ ...l })),
  meta: s.world.meta,
  powerSources: [...s.world.powerSources],
  socialOrders: [...s.world.socialOrders],
})
export const rolesData = (s: WizardState) => ({
  protagonist: s.roles.protagonist ? { ...s.roles.protagonist } : null,
  supportingRoles: s.roles.supportingRoles.map((r) => ({ ...r })),
  meta: s.roles.meta,
})
export function outlineData(s: WizardState): Obj {
  const o = s.outline
  const volumes = o.volumes.map((v) => ({ ...v, chapters: v.chapters.map((c) => ({ ...c })) }))
  const segment = isObj(o.currentSegmentPlan?.segment) ? (o.currentSegmentPlan!.segment as Obj) : null
  if (o.bookPlan && o.currentVolumePlan && o.currentSegmentPlan) {
    return {
      bookPlan: o.bookPlan,
      currentVolumePlan: o.currentVolumePlan,
      currentSegmentPlan: o.currentSegmentPlan,
      futureSegmentsPreview: o.futureSegmentsPreview,
      volumes,
      meta: {
        ...(isObj(o.meta) ? o.meta : {}),
        currentSegmentNo: segment?.segmentNo ?? null,
        currentVolumeNo: o.currentVolumePlan.volumeNo ?? null,
        futureSegmentCount: o.futureSegmentsPreview.length,
      },
    }
  }
  return { volumes, meta: o.meta }
}

export function snapshot(s: WizardState): DraftPatch {
  return {
    currentStep: s.currentStep,
    ideaText: s.ideaText,
    ideaMeta: s.ideaMeta,
    genreData: genreData(s),
    marketData: marketData(s),
    worldData: worldData(s),
    rolesData: rolesData(s),
    outlineData: outlineData(s),
  }
}

/** Puts a stored draft into the wizard (the caller holds the watchers off). */
export function applyDraft(s: WizardState, d: WorkflowDraft) {
  emptyFrom(s, 2)
  s.currentStep = Math.min(6, Math.max(1, Number(d.currentStep) || 1))
  s.ideaText = typeof d.ideaText === 'string' ? d.ideaText : ''
  s.ideaMeta = d.ideaMeta ?? null
  const g = d.genreData
  const [option] = isObj(g) ? readGenreOptions([g]) : []
  if (option) {
    s.genreOptions = [option]
    s.selectedGenreId = option.id
    s.perspective = g?.perspective === 'first' ? 'first' : 'third'
  }
  const m = d.marketData
  if (isObj(m))
    s.market = {
      audience: text(m.audience),
      platform: text(m.platform),
      category: text(m.category),
      workflowProfileCode: text(m.workflowProfileCode),
      meta: m.meta ?? null,
    }
  const w = d.worldData
  if (isObj(w)) {
    const ps = text(w.powerSource)
    const so = text(w.socialOrder)
    s.world = {
      powerSources: ps ? [ps] : [],
      socialOrders: so ? [so] : [],
      powerSource: ps,
      socialOrder: so,
      levelSystem: readLevels(w.levelSystem),
      meta: w.meta ?? null,
    }
  }
  const r = d.rolesData
  if (isObj(r)) {
    s.roles = { protagonist: readProtagonist(r.protagonist), supportingRoles: readRoles(r.supportingRoles), meta: r.meta ?? null }
    s.selectedRoleId = s.roles.supportingRoles[0]?.id ?? null
  }
  if (d.outlineData) s.outline = readOutline(d.outlineData)
}

// ---- the wizard with its watchers, saves and generators --------------------------------------

export interface WizardDeps {
  keeper: DraftKeeper
  assist(body: { scene: string; variables: Record<string, unknown>; draftId?: number; model?: string }): Promise<{ data: unknown } | null | undefined>
  /** The chosen workflow model ("" = automatic). */
  model(): string
  warn(message: string): void
}

export function useWizard(deps: WizardDeps) {
  const { keeper } = deps
  const s = createWizardState()
  const busy = reactive({ idea: false, genre: false, market: false, world: false, level: false, roles: false, outline: false })
  let quietDepth = 0
  const applying = ref(false)

  /** Runs fn with the watchers held off. */
  function quietly<T>(fn: () => T): T {
    quietDepth++
    try {
      return fn()
    } finally {
      quietDepth--
    }
  }
  const quiet = () => quietDepth > 0

  const locked = () => !!(keeper.data.value?.modelLockedAt && keeper.data.value?.modelCode)

  function queue(patch: DraftPatch) {
    keeper.scheduleSave(patch)
  }
  const raise = (step: number) => Math.max(s.currentStep, step)
  const any = (o: Obj): boolean => Object.values(o).some((v) => (Array.isArray(v) ? v.length > 0 : isObj(v) ? any(v) : !blank(v)))

  // A change in a step empties the later steps (the author's changes only).
  function resetAfter(step: number) {
    quietly(() => emptyFrom(s, step + 1))
    queue(snapshot(s))
  }
  const opts = { flush: 'sync' as const }
  watch(
    () => s.ideaText,
    () => {
      if (quiet()) return
      quietly(() => {
        s.ideaMeta = null
      })
      resetAfter(1)
    },
    opts,
  )
  watch(
    () => [s.selectedGenreId, s.perspective],
    () => !quiet() && resetAfter(2),
    opts,
  )
  watch(
    () => [s.market.audience, s.market.platform, s.market.category],
    () => !quiet() && resetAfter(3),
    opts,
  )
  watch(
    () => [s.world.powerSource, s.world.socialOrder],
    () => !quiet() && resetAfter(4),
    opts,
  )
  watch(
    () => s.roles.supportingRoles,
    () => !quiet() && resetAfter(5),
    { ...opts, deep: true },
  )

  // Auto-saves of each group, with the step raised to at least the group's (an emptied group
  // raises nothing).
  const hasDraft = () => !!keeper.draftId.value
  watch(
    () => [s.ideaText, s.ideaMeta],
    () => {
      if (quiet() || !(hasDraft() || !blank(s.ideaText))) return
      queue({ ideaText: s.ideaText, ideaMeta: s.ideaMeta })
    },
    opts,
  )
  watch(
    () => [s.selectedGenreId, s.perspective],
    () => !quiet() && queue({ genreData: genreData(s), currentStep: raise(2) }),
    opts,
  )
  const group = (read: () => Obj, step: number, key: keyof DraftPatch) =>
    watch(
      read,
      () => {
        if (quiet()) return
        const value = read()
        if (!hasDraft() && !any(value)) return
        queue({ [key]: value, ...(any(value) ? { currentStep: raise(step) } : {}) } as DraftPatch)
      },
      { ...opts, deep: true },
    )
  group(() => marketData(s), 3, 'marketData')
  group(() => worldData(s), 4, 'worldData')
  group(() => rolesData(s), 5, 'rolesData')
  group(() => outlineData(s), 6, 'outlineData')

  // Entering a step saves it at once and runs its automatic generation.
  watch(
    () => s.currentStep,
    (step) => {
      if (quiet()) return
      if (hasDraft()) void keeper.saveDraftSilent({ currentStep: step })
      void autoGenerate(step)
    },
    opts,
  )

  /** Makes sure a draft exists, flushes and saves the whole snapshot strictly; the draft id or null. */
  async function prepareCall(saveFirst = true): Promise<number | null> {
    const id = await keeper.ensureDraft(deps.model())
    if (!id) return null
    await keeper.flushPendingSave(true)
    if (saveFirst) await keeper.saveDraftStrict({ ...snapshot(s), ...(locked() ? {} : { model: deps.model() }) })
    return id
  }

  async function generate(
    key: keyof typeof busy,
    scene: string,
    query: string,
    fallback: string,
    apply: (data: unknown) => boolean,
    options: { saveFirst?: boolean; onFail?: () => void } = {},
  ): Promise<boolean> {
    if (busy[key]) return false
    busy[key] = true
    let id: number | null = null
    try {
      id = await prepareCall(options.saveFirst ?? true)
      if (!id) {
        deps.warn(fallback)
        return false
      }
      const reply = await deps.assist({ scene, variables: { query }, draftId: id, model: locked() ? undefined : deps.model() || undefined })
      const ok = quietly(() => apply(reply?.data))
      if (!ok) {
        options.onFail?.()
        deps.warn(fallback)
        return false
      }
      queue(snapshot(s))
      return true
    } catch (err) {
      options.onFail?.()
      deps.warn(resolveErrorMessage(err, fallback) || fallback)
      return false
    } finally {
      busy[key] = false
      if (id) await keeper.fetchDraft(id)
    }
  }

  const idea = () => s.ideaText.trim()

  const generators = {
    idea: () =>
      generate(
        'idea',
        'workflow_idea',
        s.ideaText,
        FALLBACK,
        (data) => {
          const t = isObj(data) ? text(data.text) : ''
          if (!t) return false
          s.ideaText = t
          s.ideaMeta = isObj(data) ? (data.meta ?? null) : null
          emptyFrom(s, 2)
          return true
        },
        { saveFirst: hasDraft() || !!idea() },
      ),
    genre: () =>
      generate(
        'genre',
        'workflow_genre',
        idea(),
        FALLBACK,
        (data) => {
          const options = readGenreOptions(data)
          if (!options.length) return false
          emptyFrom(s, 2)
          s.genreOptions = options
          s.selectedGenreId = options[0].id
          return true
        },
        { onFail: () => quietly(() => (s.genreOptions = [])) },
      ),
    market: () =>
      generate('market', 'workflow_market', idea(), MARKET_FALLBACK, (data) => {
        if (!isObj(data)) return false
        const m = { ...s.market }
        for (const k of ['audience', 'platform', 'category'] as const) if (text(data[k])) m[k] = text(data[k])
        m.workflowProfileCode = text(data.workflowProfileCode) || (isObj(data.meta) ? text(data.meta.workflowProfileCode) : '')
        m.meta = data.meta ?? null
        s.market = m
        emptyFrom(s, 4)
        return true
      }),
    world: () =>
      generate('world', 'workflow_world', idea(), FALLBACK, (data) => {
        if (!isObj(data)) return false
        const ps = strings(data.powerSources)
        const so = strings(data.socialOrders)
        const levels = readLevels(data.levelSystem)
        if (!ps.length && !so.length && !levels.length) return false
        s.world = {
          powerSources: ps,
          socialOrders: so,
          powerSource: ps[0] ?? '',
          socialOrder: so[0] ?? '',
          levelSystem: levels,
          meta: data.meta ?? null,
        }
        emptyFrom(s, 5)
        return true
      }),
    level: () =>
      generate('level', 'workflow_world_level', s.world.powerSource || idea(), FALLBACK, (data) => {
        const levels = isObj(data) ? readLevels(data.levelSystem) : []
        if (!levels.length) return false
        s.world.levelSystem = levels
        if (isObj(data) && 'meta' in data) s.world.meta = data.meta ?? null
        emptyFrom(s, 5)
        return true
      }),
    roles: () =>
      generate('roles', 'workflow_roles', idea(), FALLBACK, (data) => {
        if (!isObj(data)) return false
        const p = readProtagonist(data.protagonist)
        const list = readRoles(data.supportingRoles)
        if (!p && !list.length) return false
        s.roles = {
          protagonist: p ?? s.roles.protagonist,
          supportingRoles: list.length ? list : s.roles.supportingRoles,
          meta: data.meta ?? s.roles.meta,
        }
        s.selectedRoleId = s.roles.supportingRoles[0]?.id ?? null
        emptyFrom(s, 6)
        return true
      }),
    outline: () =>
      generate('outline', 'workflow_outline', idea(), FALLBACK, (data) => {
        const o = readOutline(data)
        if (!o.volumes.length) return false
        s.outline = o
        return true
      }),
  }

  async function autoGenerate(step: number) {
    if (step === 2 && idea() && !s.genreOptions.length) await generators.genre()
    else if (step === 4 && !s.world.powerSources.length) await generators.world()
    else if (step === 5 && !s.roles.protagonist) await generators.roles()
    else if (step === 6 && !s.outline.volumes.length) await generators.outline()
  }

  /** Resets the wizard to step 1 with empty data (no saves, no generation). */
  function clear() {
    quietly(() => {
      emptyFrom(s, 2)
      s.ideaText = ''
      s.ideaMeta = null
      s.currentStep = 1
    })
  }

  /** Applies a loaded draft without resetting or saving anything. */
  function apply(d: WorkflowDraft) {
    applying.value = true
    try {
      quietly(() => applyDraft(s, d))
    } finally {
      applying.value = false
    }
  }

  /** Moves to a step as the author asks (the stepper, the footer). */
  function goTo(step: number) {
    s.currentStep = step
  }

  return { state: s, busy, generators, autoGenerate, apply, clear, goTo, locked, quietly, prepareCall }
}

export type Wizard = ReturnType<typeof useWizard>
