// The rules of the novel rank page that hold without a page: number formats, changes, code mode,
// the metric, tabs, chips, labels, the comparison's limit and the equality of home trend filters.
import type { RankCategory, RankFilter, RankSource, RankedBook } from '@/core/api/novelRank'

export const COMPARE_LIMIT = 5
export const KEYWORD_LIMIT = 50

/** At least 100000000 as "{x}亿", at least 10000 as "{x}万" (one decimal each), else the whole number. */
export function formatRankNumber(value: unknown): string {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN
  if (!Number.isFinite(n)) return '-'
  const abs = Math.abs(n)
  if (abs >= 100000000) return `${(n / 100000000).toFixed(1)}亿`
  if (abs >= 10000) return `${(n / 10000).toFixed(1)}万`
  return String(Math.round(n))
}

/** "↑{n}" / "↓{n}" of a rank change; empty for 0 or none. */
export function rankChangeText(delta: unknown): string {
  if (typeof delta !== 'number' || !Number.isFinite(delta) || delta === 0) return ''
  return delta > 0 ? `↑${delta}` : `↓${Math.abs(delta)}`
}

/** The metric change: "—" for 0 (or none), else "↑{x}" / "↓{x}" with the number format. */
export function metricChangeText(delta: unknown): string {
  if (typeof delta !== 'number' || !Number.isFinite(delta) || delta === 0) return '—'
  return delta > 0 ? `↑${formatRankNumber(delta)}` : `↓${formatRankNumber(Math.abs(delta))}`
}

export function isNewEntry(row: RankedBook, compareDate: string | null | undefined): boolean {
  if (!compareDate) return false
  return !(typeof row.prevRankNo === 'number' && row.prevRankNo > 0)
}

export function overallSource(sources: RankSource[], rankType: string): RankSource | undefined {
  return sources.find((s) => s.rankType === rankType && s.scope === 'all')
}

export function categorySources(sources: RankSource[], rankType: string): RankSource[] {
  return sources.filter((s) => s.rankType === rankType && s.scope !== 'all')
}

export function isCodeMode(siteCode: string, sources: RankSource[], rankType: string): boolean {
  return (
    (siteCode === 'qidian' || siteCode === 'qimao') &&
    overallSource(sources, rankType) !== undefined &&
    categorySources(sources, rankType).length === 0
  )
}

export interface RankTab {
  value: string
  label: string
}

export function rankTypeTabs(sources: RankSource[]): RankTab[] {
  const tabs: RankTab[] = []
  for (const s of sources) {
    if (!tabs.some((t) => t.value === s.rankType)) tabs.push({ value: s.rankType, label: s.title || s.rankType })
  }
  return tabs.length ? tabs : [{ value: 'default', label: '榜单' }]
}

export function sourceName(s: RankSource): string {
  return s.categoryName || s.title || `来源#${s.id}`
}

/** The source whose metric names the list: the overall one for "全部" off fanqie, else the chosen one. */
export function activeSource(
  siteCode: string,
  sources: RankSource[],
  rankType: string,
  chosen: number | null,
): RankSource | undefined {
  if (chosen === 0) return siteCode !== 'fanqie' ? overallSource(sources, rankType) : undefined
  return sources.find((s) => s.id === chosen)
}

export function metricNameOf(snapshotName: string | undefined, active: RankSource | undefined, siteCode: string, rankType: string): string {
  if (snapshotName && snapshotName.trim()) return snapshotName
  if (active?.metricName && active.metricName.trim()) return active.metricName
  if (siteCode === 'fanqie' && rankType === 'reading') return '在读'
  if (siteCode === 'qidian' && rankType === 'monthTicket') return '月票'
  return '指标'
}

export function metricModeOf(snapshotMode: string | undefined, active: RankSource | undefined, siteCode: string, rankType: string): string {
  if (snapshotMode) return snapshotMode
  if (active?.metricMode) return active.metricMode
  if ((siteCode === 'fanqie' && rankType === 'reading') || (siteCode === 'qidian' && rankType === 'monthTicket')) return 'value'
  return 'none'
}

export function categoryText(row: RankedBook): string {
  const main = row.categoryMainName || ''
  const sub = row.categorySubName || ''
  if (main && sub && main !== sub) return `${main}-${sub}`
  return sub || main || row.categoryName || '-'
}

/** The book's id: `bookId`, else the digits after a "page", "book" or "shuku" segment of its address. */
export function bookIdOf(row: RankedBook): string | null {
  if (row.bookId !== undefined && row.bookId !== null && String(row.bookId).trim() !== '') return String(row.bookId)
  const m = /\/(?:page|book|shuku)\/(\d+)/.exec(row.bookUrl || '')
  return m ? m[1] : null
}

export interface CompareBook {
  id: string
  title: string
}

/** Adds a book to the comparison; answers the message to show when it is refused. */
export function addToComparison(list: CompareBook[], row: RankedBook): string | null {
  const id = bookIdOf(row)
  if (!id) return '该作品缺少ID，无法加入对比'
  if (list.some((b) => b.id === id)) return '已在对比列表'
  if (list.length >= COMPARE_LIMIT) return '最多选择5本作品'
  list.push({ id, title: row.bookTitle })
  return null
}

/** Two filters are equal when platform, rank type, gender, source id (0 for none) and category code match. */
export function sameFilter(a: RankFilter | null | undefined, b: RankFilter | null | undefined): boolean {
  if (!a || !b) return false
  return (
    a.siteCode === b.siteCode &&
    a.rankType === b.rankType &&
    a.gender === b.gender &&
    Number(a.sourceId || 0) === Number(b.sourceId || 0) &&
    (a.categoryCode || null) === (b.categoryCode || null)
  )
}

export function cutKeyword(text: string): string {
  return Array.from(text.trim()).slice(0, KEYWORD_LIMIT).join('')
}

/** The export's file name with every character a file system refuses replaced by "_". */
export function exportFileName(parts: string[]): string {
  return parts.join('').replace(/[\\/:*?"<>|]/g, '_').trim()
}

export function codeName(categories: RankCategory[], code: string): string {
  return categories.find((c) => c.code === code)?.name || ''
}

/** "YYYY-MM-DD" of a local date. */
export function dayText(d: Date): string {
  const p = (n: number) => String(n).padStart(2, '0')
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`
}
