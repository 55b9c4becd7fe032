// Book breakdown: projects (an uploaded book split into chapters), estimates, the background
// analysis and its chapters, and the report.
import { request, type Envelope, type RequestOptions } from '../request'

export type BreakdownStatus = 'wait' | 'processing' | 'done' | 'failed'

export interface BreakdownBilling {
  pointRate?: number
  tokenUnitChars?: number
  tokenUnitSize?: number
}

export interface BreakdownProject {
  id: number
  title: string
  author: string
  tags: string[]
  status: BreakdownStatus | string
  progress: number
  wordCount: number
  chapterCount: number
  characterCount: number
  mood: string
  sample?: boolean
  statusSummary?: { wait?: number; processing?: number; done?: number; failed?: number; total?: number }
  billing?: BreakdownBilling
  updateTime?: string
  createTime?: string
}

export interface BreakdownChapter {
  id: number
  title: string
  status: BreakdownStatus | string
  wordCount?: number
}

export interface BreakdownTag {
  text: string
  tone: string
}

export interface BreakdownInsight {
  id: number
  title: string
  range: string
  text: string
  tags: BreakdownTag[]
}

export interface BreakdownParagraph {
  id: number
  text: string
  insightId: number | null
}

export interface BreakdownChapterDetail {
  id: number
  title: string
  status: BreakdownStatus | string
  errorMsg?: string
  paragraphs: BreakdownParagraph[]
  analysis: { summary: string; outline: BreakdownInsight[] } | null
}

export interface BreakdownEstimate {
  chapterIds: number[]
  chapterCount: number
  words: number
  cost: number
  pointRate: number
}

/** Which chapters an estimate or a start covers: the next `count` still to analyse, or the listed ones. */
export type BreakdownSelection = { count: number } | { chapterIds: number[] }

const file = { loading: false, cancel: false } satisfies RequestOptions
const quiet = { loading: false } satisfies RequestOptions

export const uploadBreakdownBook = (form: FormData) =>
  request.upload<Envelope<BreakdownProject>>('/breakdown/project/upload', form, { ...file, timeout: 300000 })
export const breakdownHistory = () => request.get<Envelope<BreakdownProject[]>>('/breakdown/project/history', undefined, quiet)
export const createBreakdownFromDemo = (demoId: number) =>
  request.post<Envelope<{ projectId: number; summary: BreakdownProject }>>('/breakdown/project/createFromDemo', { demoId })
export const deleteBreakdownProject = (id: number) => request.post<Envelope<null>>('/breakdown/project/delete', { id })
export const breakdownProjectDetail = (id: number, options: RequestOptions = quiet) =>
  request.get<Envelope<BreakdownProject>>('/breakdown/project/detail', { id }, options)
export const estimateBreakdown = (projectId: number, selection: BreakdownSelection) =>
  request.post<Envelope<BreakdownEstimate>>('/breakdown/project/estimate', { projectId, ...selection }, { ...quiet, cancel: false })
export const continueBreakdown = (projectId: number, selection: BreakdownSelection) =>
  request.post<Envelope<{ chapterIds: number[]; cost: number }>>(
    '/breakdown/project/continue',
    { projectId, ...selection, async: 1 },
    { cancel: false },
  )
export const exportBreakdown = (projectId: number, format: 'pdf' | 'word') =>
  request.download('/breakdown/project/export', { projectId, format }, { ...file, timeout: 300000 })
export const breakdownChapterList = (projectId: number, options: RequestOptions = quiet) =>
  request.get<Envelope<BreakdownChapter[]>>('/breakdown/chapter/list', { projectId }, options)
export const breakdownChapterDetail = (id: number) =>
  request.get<Envelope<BreakdownChapterDetail>>('/breakdown/chapter/detail', { id }, quiet)
export const deleteBreakdownChapter = (id: number) => request.post<Envelope<null>>('/breakdown/chapter/delete', { id })
