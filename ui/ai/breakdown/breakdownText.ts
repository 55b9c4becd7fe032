// The book breakdown's words and small rules, kept apart from the pages so that they can be tested:
// sizes, status words, file names, which paragraphs an insight highlights, and the polling loop.
import type { BreakdownChapter, BreakdownChapterDetail, BreakdownEstimate, BreakdownProject } from '@/core/api/breakdown'

/** "532.0 万字" from 10000 characters on, else "9999 字". */
export function formatSize(chars: number | null | undefined): string {
  const n = Math.max(0, Math.round(Number(chars) || 0))
  return n >= 10000 ? `${(n / 10000).toFixed(1)} 万字` : `${n} 字`
}

/** A file's size as the upload area shows it: MiB with one decimal. */
export function fileSizeText(bytes: number): string {
  return `${(Math.max(0, bytes) / (1024 * 1024)).toFixed(1)}MB`
}

export function chapterStatusWord(status: string): string {
  return ({ wait: '待拆', processing: '拆解中', done: '已拆', failed: '失败' } as Record<string, string>)[status] ?? '待拆'
}

export function previewStatusWord(status: string, progress: number): string {
  if (status === 'processing') return `拆解中 ${Math.round(progress || 0)}%`
  return ({ wait: '待拆解', done: '已完成', failed: '失败，可重试' } as Record<string, string>)[status] ?? '待拆解'
}

export function historyStatusWord(status: string): string {
  return ({ wait: '待拆解', processing: '拆解中', done: '已完成', failed: '失败' } as Record<string, string>)[status] ?? '待拆解'
}

export function historyProgressText(p: Pick<BreakdownProject, 'status' | 'progress'>): string {
  if (p.status === 'wait') return '待拆解'
  if ((p.progress ?? 0) >= 100) return '已完成'
  return `已拆解 ${Math.round(p.progress ?? 0)}%`
}

/** The preview card's status line. */
export function previewHeadline(status: string): string {
  return ({ done: '拆解完成', failed: '拆解失败', processing: '后台拆解中' } as Record<string, string>)[status] ?? '项目已创建'
}

export function previewExplanation(status: string): string {
  if (status === 'done') return 'AI 已完成拆解，当前结果来自真实项目状态。'
  if (status === 'failed') return '拆解任务已中断，可进入工作台查看失败章节并重试。'
  if (status === 'processing') return '项目已进入后台拆解，您可以离开当前页面，稍后回到历史或工作台继续查看真实进度。'
  return '项目已创建，您可以直接进入工作台发起拆解，也可以稍后在拆书历史中继续处理。'
}

/** The workbench header's state word. */
export function workbenchState(p: Pick<BreakdownProject, 'status' | 'progress'>): string {
  const pct = Math.round(p.progress ?? 0)
  if (p.status === 'done') return '已完成'
  if (p.status === 'failed') return `失败 · 已完成 ${pct}%`
  if (p.status === 'wait') return '排队中'
  return `拆解中 ${pct}%`
}

/** The report's file name: the title with \/:*?"<>| made safe, a hyphen, the date (YYYYMMDD), the extension. */
export function reportFileName(title: string, format: 'pdf' | 'word', date = new Date()): string {
  const safe = (title || '未命名作品').replace(/[/\\:*?"<>|]/g, '_')
  const day = `${date.getFullYear()}${String(date.getMonth() + 1).padStart(2, '0')}${String(date.getDate()).padStart(2, '0')}`
  return `${safe}-${day}.${format === 'pdf' ? 'pdf' : 'doc'}`
}

/** The paragraphs an insight covers (the ones the reader highlights). */
export function highlightedParagraphs(detail: BreakdownChapterDetail | null, insightId: number | null): Set<number> {
  const out = new Set<number>()
  if (!detail || insightId == null) return out
  for (const p of detail.paragraphs) if (p.insightId === insightId) out.add(p.id)
  return out
}

/** The batch button's words: the estimate's chapter count (at most 5), "5" when it covers none. */
export function batchLabel(estimate: Pick<BreakdownEstimate, 'chapterCount'> | null): string {
  const n = Math.min(5, estimate?.chapterCount ?? 0)
  return `批量拆解后 ${n > 0 ? n : 5} 章`
}

export function estimateLine(estimate: BreakdownEstimate | null): string {
  if (!estimate || estimate.chapterCount <= 0) return '暂无可拆章节'
  return `本次将拆 ${estimate.chapterCount} 章 · 约 ${formatSize(estimate.words)}`
}

export const EMPTY_ESTIMATE: BreakdownEstimate = { chapterIds: [], chapterCount: 0, words: 0, cost: 0, pointRate: 1 }

/** Whether the workbench should keep polling. */
export function projectBusy(
  project: Pick<BreakdownProject, 'status' | 'statusSummary'> | null,
  chapters: Pick<BreakdownChapter, 'status'>[],
  runningHere: boolean,
): boolean {
  if (runningHere) return true
  if (project?.status === 'processing') return true
  if ((project?.statusSummary?.processing ?? 0) > 0) return true
  return chapters.some((c) => c.status === 'processing')
}

/** Whether every awaited chapter has finished (done or failed). */
export function allFinished(chapters: Pick<BreakdownChapter, 'id' | 'status'>[], awaited: number[]): boolean {
  const byId = new Map(chapters.map((c) => [c.id, c.status]))
  return awaited.every((id) => {
    const s = byId.get(id)
    return s === 'done' || s === 'failed'
  })
}

export interface Poller {
  /** Starts (or keeps) polling. */
  start(): void
  stop(): void
  readonly running: boolean
}

/**
 * Runs `tick` every `intervalMs` while `keepGoing()` holds after a tick; a tick that throws stops it
 * when `stopOnError` is set, else it is skipped. One tick at a time; stop() ends it at once.
 */
export function createPoller(
  tick: () => Promise<void>,
  keepGoing: () => boolean,
  intervalMs: number,
  stopOnError = false,
): Poller {
  let timer: ReturnType<typeof setTimeout> | null = null
  let active = false
  const schedule = () => {
    timer = setTimeout(async () => {
      timer = null
      if (!active) return
      try {
        await tick()
      } catch {
        if (stopOnError) {
          active = false
          return
        }
      }
      if (!active) return
      if (keepGoing()) schedule()
      else active = false
    }, intervalMs)
  }
  return {
    start() {
      if (active) return
      active = true
      schedule()
    },
    stop() {
      active = false
      if (timer) clearTimeout(timer)
      timer = null
    },
    get running() {
      return active
    },
  }
}

/** A demo book the upload page offers; the service knows the same ids. */
export interface DemoCase {
  id: number
  title: string
  author: string
  description: string
  tags: string[]
}

export const DEMO_CASES: DemoCase[] = [
  { id: 1, title: '残剑听潮（示例）', author: '墨栈示例', description: '小镇少年拾得一柄残剑，卷入江湖旧案。', tags: ['武侠', '成长', '复仇'] },
  { id: 2, title: '第七环的航标（示例）', author: '墨栈示例', description: '星港领航员追查一张失落的星图。', tags: ['科幻', '悬疑', '冒险'] },
  { id: 3, title: '老街茶馆（示例）', author: '墨栈示例', description: '一本旧账本，牵出老街三代人的往事。', tags: ['都市', '温情', '群像'] },
]
