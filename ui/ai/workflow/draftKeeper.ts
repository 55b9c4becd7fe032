// The draft keeper of the book builder: which draft is open, whether it is known, and its last data
// from the service. Only one creation runs at a time (callers meanwhile wait for the same one), and
// auto-saves are merged: patches arriving within the delay go out as one save.
import { ref } from 'vue'
import type { DraftPatch, WorkflowDraft } from '@/core/api/workflowDrafts'

export interface DraftApi {
  create(model?: string): Promise<WorkflowDraft | null | undefined>
  info(id: number): Promise<WorkflowDraft | null | undefined>
  save(id: number, patch: DraftPatch, silent: boolean): Promise<WorkflowDraft | null | undefined>
}

export interface DraftKeeperOptions {
  /** The model a draft created by a save is created with ("" = automatic). */
  model: () => string
  delay?: number
}

export type DraftKeeper = ReturnType<typeof createDraftKeeper>

export function createDraftKeeper(api: DraftApi, options: DraftKeeperOptions) {
  const delay = options.delay ?? 400
  const draftId = ref<number | null>(null)
  const ready = ref(false)
  const data = ref<WorkflowDraft | null>(null)
  let creating: Promise<number | null> | null = null
  let pending: DraftPatch | null = null
  let timer: ReturnType<typeof setTimeout> | null = null
  // Bumped by every reset: a creation or save that finishes after one is not taken over.
  let generation = 0

  function cancelTimer() {
    if (timer !== null) clearTimeout(timer)
    timer = null
  }

  function take(draft: WorkflowDraft | null | undefined, gen: number) {
    if (draft && gen === generation && draft.id === draftId.value) data.value = draft
  }

  async function fetchDraft(id: number): Promise<WorkflowDraft | null> {
    const gen = generation
    try {
      const draft = (await api.info(id)) ?? null
      if (gen === generation) data.value = draft
      return draft
    } catch {
      if (gen === generation) data.value = null
      return null
    }
  }

  async function initDraft(id?: number | null): Promise<number | undefined> {
    if (id) {
      resetDraft()
      draftId.value = id
      ready.value = true
      await fetchDraft(id)
      return id
    }
    resetDraft()
    return undefined
  }

  function ensureDraft(model: string): Promise<number | null> {
    if (draftId.value) return Promise.resolve(draftId.value)
    if (creating) return creating
    const gen = generation
    creating = (async () => {
      try {
        const draft = await api.create(model || undefined)
        if (!draft || gen !== generation) return null
        draftId.value = draft.id
        data.value = draft
        ready.value = true
        return draft.id
      } catch {
        return null
      } finally {
        creating = null
      }
    })()
    return creating
  }

  function resetDraft() {
    cancelTimer()
    pending = null
    generation++
    creating = null
    draftId.value = null
    data.value = null
    ready.value = true
  }

  async function saveDraftStrict(patch: DraftPatch): Promise<WorkflowDraft | null> {
    const id = draftId.value
    if (!id) throw new Error('草稿尚未创建')
    const gen = generation
    const saved = (await api.save(id, patch, false)) ?? null
    take(saved, gen)
    return saved
  }

  async function saveDraftSilent(patch: DraftPatch): Promise<WorkflowDraft | null> {
    try {
      return await saveDraftStrict(patch)
    } catch {
      return null
    }
  }

  async function firePending(strict: boolean): Promise<WorkflowDraft | null> {
    cancelTimer()
    const patch = pending
    pending = null
    if (!patch) return null
    if (!draftId.value) {
      const id = await ensureDraft(options.model())
      if (!id) {
        if (strict) throw new Error('草稿创建失败')
        return null
      }
    }
    return strict ? saveDraftStrict(patch) : saveDraftSilent(patch)
  }

  function scheduleSave(patch: DraftPatch, wait = delay) {
    pending = { ...(pending ?? {}), ...patch }
    cancelTimer()
    timer = setTimeout(() => {
      timer = null
      void firePending(false)
    }, wait)
  }

  function flushPendingSave(strict = false): Promise<WorkflowDraft | null> {
    return firePending(strict)
  }

  return {
    draftId,
    ready,
    data,
    initDraft,
    ensureDraft,
    resetDraft,
    fetchDraft,
    saveDraftStrict,
    saveDraftSilent,
    scheduleSave,
    flushPendingSave,
    /** Whether a save is waiting for its timer (for tests and the page's leave guard). */
    hasPending: () => pending !== null,
  }
}
