// The book builder's drafts and its assistant: create, read, save, history, delete, build, and
// "/writing/workflow/assist" for a draft's scenes. Every call but create and read may take long (a
// model answering, a large book built), so they wait up to five minutes.
import { request, type Envelope } from '../request'

const LONG = 300000

export interface WorkflowDraft {
  id: number
  currentStep: number
  ideaText: string
  ideaMeta: unknown
  genreData: Record<string, unknown> | null
  marketData: Record<string, unknown> | null
  worldData: Record<string, unknown> | null
  rolesData: Record<string, unknown> | null
  outlineData: Record<string, unknown> | unknown[] | null
  modelCode: string | null
  modelName: string | null
  modelLockedAt: string | null
  status: string
  bookId: number | null
  updateTime?: string
}

export interface WorkflowHistoryEntry {
  id: number
  title: string
  status: string
  step: number
  stepName: string
  preview: string
  estimatedWordsLabel: string
  updatedAt: string
  platformLabel: string
  categoryLabel: string
  audienceLabel: string
  modelName: string
}

export type DraftPatch = Partial<Omit<WorkflowDraft, 'id' | 'modelCode' | 'modelName' | 'modelLockedAt' | 'status' | 'bookId'>> & {
  model?: string
}

export const draftCreate = (model?: string) =>
  request.post<Envelope<WorkflowDraft>>('/writing/workflow/draftCreate', model ? { model } : {}, { cancel: false })

export const draftInfo = (id: number) =>
  request.get<Envelope<WorkflowDraft>>('/writing/workflow/draftInfo', { id }, { cancel: false, silentError: true })

export const draftSave = (id: number, patch: DraftPatch, silentError = false) =>
  request.post<Envelope<WorkflowDraft>>('/writing/workflow/draftSave', { id, ...patch }, { cancel: false, timeout: LONG, silentError })

export const draftHistory = (params: { keyword?: string; status: 'all' | 'progress' | 'completed' }) =>
  request.get<Envelope<WorkflowHistoryEntry[]>>(
    '/writing/workflow/draftHistory',
    params.keyword?.trim() ? { keyword: params.keyword.trim(), status: params.status } : { status: params.status },
    { loading: false, timeout: LONG, silentError: true },
  )

export const draftDelete = (id: number) =>
  request.post<Envelope<null>>('/writing/workflow/draftDelete', { id }, { cancel: false, timeout: LONG, silentError: true })

export const draftBuild = (id: number) =>
  request.post<Envelope<{ id?: number; bookId?: number } | null>>('/writing/workflow/draftBuild', { id }, {
    cancel: false,
    timeout: LONG,
    silentError: true,
  })

/** One assistant scene of a draft; failures come back to the caller without a toast. */
export const draftAssist = (body: { scene: string; variables: Record<string, unknown>; draftId?: number; model?: string }) =>
  request.post<Envelope<unknown>>(
    '/writing/workflow/assist',
    Object.fromEntries(Object.entries(body).filter(([, v]) => v !== undefined && v !== '')),
    { loading: false, timeout: LONG, cancel: false, silentError: true },
  )
