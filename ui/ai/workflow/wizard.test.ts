import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { DraftPatch, WorkflowDraft } from '@/core/api/workflowDrafts'
import { createDraftKeeper, type DraftApi } from './draftKeeper'
import { firstIncompleteStep, readGenreOptions, snapshot, useWizard } from './wizard'

const clone = <T>(v: T): T => JSON.parse(JSON.stringify(v)) as T

// A draft service in memory: records every create and save.
function fakeApi() {
  const drafts = new Map<number, WorkflowDraft>()
  const creates: (string | undefined)[] = []
  const saves: { id: number; patch: DraftPatch }[] = []
  let next = 1
  let releaseCreate: (() => void) | null = null
  let holdCreates = false
  const api: DraftApi = {
    async create(model) {
      creates.push(model)
      if (holdCreates) await new Promise<void>((r) => (releaseCreate = r))
      const d = blankDraft(next++)
      d.modelCode = model ?? null
      drafts.set(d.id, d)
      return { ...d }
    },
    async info(id) {
      const d = drafts.get(id)
      return d ? clone(d) : null
    },
    async save(id, patch) {
      saves.push({ id, patch: clone(patch) })
      const d = drafts.get(id)
      if (!d) throw new Error('草稿不存在或已被删除')
      Object.assign(d, clone(patch))
      return clone(d)
    },
  }
  return {
    api,
    drafts,
    creates,
    saves,
    hold: () => (holdCreates = true),
    release: () => {
      holdCreates = false
      releaseCreate?.()
    },
  }
}

function blankDraft(id: number): WorkflowDraft {
  return {
    id,
    currentStep: 1,
    ideaText: '',
    ideaMeta: null,
    genreData: null,
    marketData: null,
    worldData: null,
    rolesData: null,
    outlineData: null,
    modelCode: null,
    modelName: null,
    modelLockedAt: null,
    status: 'progress',
    bookId: null,
  }
}

// A draft planned up to its outline.
function plannedDraft(id: number): WorkflowDraft {
  return {
    ...blankDraft(id),
    currentStep: 6,
    ideaText: '看得见寿命的医生',
    ideaMeta: { v: 1 },
    genreData: { id: 3, title: '都市异能', intro: '小人物撬动大局', tags: [{ label: '都市', hot: true }], perspective: 'first' },
    marketData: { audience: '男频', platform: '番茄', category: '都市', workflowProfileCode: 'male_fast', meta: null },
    worldData: { powerSource: '寿命点数', socialOrder: '财团掌控城市', levelSystem: [{ title: '觉醒', desc: '初窥门径' }], meta: null },
    rolesData: {
      protagonist: { name: '沈青', tags: ['隐忍'], personality: '冷', goal: '活下去', goldenFinger: '眼睛', goldenDesc: '看寿命', meta: null },
      supportingRoles: [{ id: 1, name: '陆离', role: '挚友', desc: '同出身', isAntagonist: false, meta: null }],
    },
    outlineData: { volumes: [{ title: '第一卷', meta: '开局', chapters: [{ title: '第1章', tag: '铺垫', summary: '沈青醒来' }] }], meta: null },
    modelCode: 'mz-offline-writer',
    modelName: '内置离线写手（无需联网）',
    modelLockedAt: '2026-01-01 08:00:00',
  }
}

type Assist = (body: { scene: string }) => Promise<{ data: unknown }>

function setup(assist = vi.fn<Assist>(async () => ({ data: null }))) {
  const f = fakeApi()
  const keeper = createDraftKeeper(f.api, { model: () => 'mz-offline-writer' })
  const warn = vi.fn()
  const wizard = useWizard({ keeper, assist, model: () => 'mz-offline-writer', warn })
  return { f, keeper, wizard, warn, assist }
}

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

describe('the draft keeper', () => {
  it('runs one creation for callers that ask together, and merges patches within the delay into one save', async () => {
    const { f, keeper } = setup()
    f.hold()
    const a = keeper.ensureDraft('m')
    const b = keeper.ensureDraft('m')
    f.release()
    expect(await a).toBe(1)
    expect(await b).toBe(1)
    expect(f.creates).toEqual(['m'])

    keeper.scheduleSave({ ideaText: '一' })
    await vi.advanceTimersByTimeAsync(300)
    keeper.scheduleSave({ ideaText: '一二', currentStep: 2 })
    keeper.scheduleSave({ marketData: { platform: '起点' } })
    expect(f.saves).toHaveLength(0)
    await vi.advanceTimersByTimeAsync(400)
    expect(f.saves).toEqual([{ id: 1, patch: { ideaText: '一二', currentStep: 2, marketData: { platform: '起点' } } }])
  })

  it('creates the draft for a save that finds none, flushes at once, and fails strict saves without a draft', async () => {
    const { f, keeper } = setup()
    await keeper.initDraft(null)
    await expect(keeper.saveDraftStrict({ ideaText: 'x' })).rejects.toThrow()
    expect(await keeper.saveDraftSilent({ ideaText: 'x' })).toBeNull()
    keeper.scheduleSave({ ideaText: '新的' })
    await keeper.flushPendingSave(true)
    expect(f.creates).toEqual(['mz-offline-writer'])
    expect(f.drafts.get(1)?.ideaText).toBe('新的')
    expect(keeper.hasPending()).toBe(false)
  })

  it('drops a pending save and a late creation on reset', async () => {
    const { f, keeper } = setup()
    await keeper.ensureDraft('m')
    keeper.scheduleSave({ ideaText: '不该保存' })
    keeper.resetDraft()
    await vi.advanceTimersByTimeAsync(1000)
    expect(f.saves).toHaveLength(0)
    f.hold()
    const late = keeper.ensureDraft('m')
    keeper.resetDraft()
    f.release()
    expect(await late).toBeNull()
    expect(keeper.draftId.value).toBeNull()
  })
})

describe('the wizard', () => {
  it('applies a step-6 draft without emptying or saving it', async () => {
    const { f, keeper, wizard } = setup()
    f.drafts.set(7, plannedDraft(7))
    await keeper.initDraft(7)
    wizard.apply(keeper.data.value!)
    await vi.advanceTimersByTimeAsync(2000)
    expect(f.saves).toEqual([])
    const s = wizard.state
    expect(s.currentStep).toBe(6)
    expect(s.outline.volumes).toHaveLength(1)
    expect(s.roles.supportingRoles[0].name).toBe('陆离')
    expect(s.world.powerSources).toEqual(['寿命点数'])
    expect(s.perspective).toBe('first')
    expect(firstIncompleteStep(s)).toBe(6)
    expect(f.drafts.get(7)).toEqual(plannedDraft(7))
  })

  it('empties the later steps on an author change, and saves the emptied draft once', async () => {
    type Case = { what: string; change: (w: ReturnType<typeof setup>['wizard']) => void; kept: number; meta?: boolean }
    const cases: Case[] = [
      { what: 'one character into the idea', change: (w) => (w.state.ideaText += '!'), kept: 1, meta: false },
      { what: 'another perspective', change: (w) => (w.state.perspective = 'third'), kept: 2 },
      { what: 'a typed platform', change: (w) => (w.state.market.platform = '起点'), kept: 3 },
      { what: 'another social order', change: (w) => (w.state.world.socialOrder = '宗门林立'), kept: 4 },
      { what: 'a deleted role', change: (w) => w.state.roles.supportingRoles.splice(0, 1), kept: 5 },
    ]
    for (const c of cases) {
      const { f, keeper, wizard } = setup()
      f.drafts.set(7, plannedDraft(7))
      await keeper.initDraft(7)
      wizard.apply(keeper.data.value!)
      c.change(wizard)
      const s = wizard.state
      expect([s.genreOptions.length > 0, !!s.market.platform, !!s.world.powerSource, !!s.roles.protagonist, s.outline.volumes.length > 0], c.what).toEqual(
        [2, 3, 4, 5, 6].map((step) => step <= c.kept),
      )
      if (c.meta === false) expect(s.ideaMeta, c.what).toBeNull()
      await vi.advanceTimersByTimeAsync(500)
      expect(f.saves, c.what).toHaveLength(1)
      const saved = f.drafts.get(7)!
      expect(JSON.stringify(saved.outlineData), c.what).toBe(JSON.stringify({ volumes: [], meta: null }))
      expect(saved.currentStep, c.what).toBe(6)
    }
  })

  it('does not empty steps when a generation applies its answer, and empties those after it', async () => {
    const assist = vi.fn<Assist>(async ({ scene }) => {
      if (scene === 'workflow_genre')
        return { data: { options: [{ title: '无标签', intro: '缺', tags: [] }, { title: '仙侠', intro: '修仙', tags: ['逆袭', { name: '宗门' }] }] } }
      return { data: { levelSystem: [{ title: '炼气', desc: '' }] } }
    })
    const { f, keeper, wizard, warn } = setup(assist)
    f.drafts.set(7, plannedDraft(7))
    await keeper.initDraft(7)
    wizard.apply(keeper.data.value!)
    expect(await wizard.generators.level()).toBe(true)
    expect(wizard.state.world.levelSystem).toEqual([{ title: '炼气', desc: '' }])
    expect(wizard.state.world.powerSource).toBe('寿命点数')
    expect(wizard.state.roles.protagonist).toBeNull()
    expect(await wizard.generators.genre()).toBe(true)
    expect(wizard.state.genreOptions.map((o) => o.title)).toEqual(['仙侠'])
    expect(wizard.state.genreOptions[0].tags).toEqual([
      { label: '逆袭', hot: true },
      { label: '宗门', hot: false },
    ])
    expect(wizard.state.market.platform).toBe('')
    expect(warn).not.toHaveBeenCalled()
    // The model stays out of the request once the draft is locked.
    expect(assist.mock.calls[0][0]).toMatchObject({ scene: 'workflow_world_level', draftId: 7, model: undefined })
  })

  it('keeps a step when its generation fails, clearing only the genre options', async () => {
    const assist = vi.fn<Assist>(async () => ({ data: { options: [{ title: '无标签', intro: '缺', tags: [] }] } }))
    const { f, keeper, wizard, warn } = setup(assist)
    f.drafts.set(7, plannedDraft(7))
    await keeper.initDraft(7)
    wizard.apply(keeper.data.value!)
    expect(await wizard.generators.genre()).toBe(false)
    expect(warn).toHaveBeenCalledWith('AI 生成失败，请稍后重试')
    expect(wizard.state.genreOptions).toEqual([])
    expect(wizard.state.outline.volumes).toHaveLength(1)
    assist.mockRejectedValueOnce({ msg: 'AI 返回内容无法解析，请重试' })
    expect(await wizard.generators.outline()).toBe(false)
    expect(warn).toHaveBeenLastCalledWith('AI 返回内容无法解析，请重试')
    expect(wizard.state.outline.volumes).toHaveLength(1)
  })

  it('saves the outline as one object when all plans exist', () => {
    const { wizard } = setup()
    wizard.apply({
      ...plannedDraft(1),
      outlineData: {
        bookPlan: { readerPromise: '爽' },
        currentVolumePlan: { volumeNo: 1 },
        currentSegmentPlan: { segment: { segmentNo: 2 }, chapters: [] },
        futureSegmentsPreview: [{ segmentNo: 3 }],
        volumes: [{ title: '卷', meta: '', chapters: [] }],
        meta: { source: 'x' },
      },
    })
    expect(snapshot(wizard.state).outlineData).toMatchObject({
      meta: { source: 'x', currentSegmentNo: 2, currentVolumeNo: 1, futureSegmentCount: 1 },
    })
  })
})

describe('genre options', () => {
  it('drop options without title, intro or a tag and read tags of every form', () => {
    expect(readGenreOptions({ title: 'a', intro: 'b', tags: [{ text: 't', hot: false }, { value: 'v' }] })).toEqual([
      { id: expect.any(Number), title: 'a', intro: 'b', tags: [{ label: 't', hot: false }, { label: 'v', hot: false }], meta: null },
    ])
    expect(readGenreOptions([{ title: 'a', intro: '', tags: ['x'] }, 'junk', null])).toEqual([])
  })
})
