// Novel rank lists and their analysis: one function per endpoint of the writing service.
import { request, type Envelope, type RequestOptions } from '../request'

export interface RankPlatform {
  code: string
  name: string
}

export interface RankSource {
  id: number
  rankType: string
  scope: string
  title: string
  categoryName?: string
  categoryCode?: string
  metricName?: string
  metricMode?: string
}

export interface RankCategory {
  code: string
  name: string
}

export interface RankSnapshot {
  statDate: string
  cutoffText?: string
  meta?: { metricName?: string; metricMode?: string; compareDate?: string | null }
}

export interface RankedBook {
  rankNo: number
  prevRankNo?: number | null
  rankChangeDelta?: number | null
  bookId?: string | number | null
  bookUrl?: string
  bookTitle: string
  coverUrl?: string
  intro?: string
  categoryMainName?: string
  categorySubName?: string
  categoryName?: string
  authorName?: string
  statusText?: string
  metricValue?: number | null
  readingCount?: number | null
  metricText?: string
  readingText?: string
  metricName?: string
  metricDelta?: number | null
  lastUpdateTimeText?: string
}

export interface RankList {
  snapshot: RankSnapshot | null
  list: RankedBook[]
  total: number
}

/** The home trend filter; the same shape is kept as the last filter. */
export interface RankFilter {
  siteCode: string
  rankType: string
  gender: string
  sourceId: number | null
  categoryCode: string | null
  categoryName: string | null
}

export interface HomeTrendItem {
  rank?: number
  name?: string
  bookTitle?: string
  rankChangeDelta?: number | null
  rankChange?: number | null
  deltaText?: string
}

export interface HomeTrend {
  title?: string
  updatedAt?: string
  contextText?: string
  items?: HomeTrendItem[]
  tip?: string | null
  routeQuery?: Record<string, string | number>
}

export interface CategoryShare {
  categoryName: string
  count: number
}
export interface TagTrend {
  tag: string
  series: { date: string; count: number }[]
}
export interface RankChangeReply {
  statDate?: string | null
  compareDate?: string | null
  list: { rankNo: number; bookTitle: string; rankChange?: number | null }[]
}
export interface CompetitorSeries {
  bookTitle: string
  series: { date: string; rankNo: number | null }[]
}

type Params = Record<string, string | number | undefined>
// The page reports its own failures (never a 401): the request layer shows nothing.
const quiet = { silentError: true } satisfies RequestOptions

export const rankPlatforms = () => request.get<Envelope<RankPlatform[]>>('/statistics/novelRank/platforms', undefined, quiet)
export const rankSources = (params: { siteCode: string; gender: string }) =>
  request.get<Envelope<{ list: RankSource[] }>>('/statistics/novelRank/sources', params, quiet)
export const rankCategories = (params: { siteCode: string; gender: string }) =>
  request.get<Envelope<RankCategory[]>>('/statistics/novelRank/categories', { ...params, level: 1 }, quiet)
export const rankLatest = (params: Params) => request.get<Envelope<RankList>>('/statistics/novelRank/latest', params, quiet)
export const rankLatestAll = (params: Params) =>
  request.get<Envelope<RankList>>('/statistics/novelRank/latestAll', params, quiet)
export const rankHomePreference = () =>
  request.get<Envelope<RankFilter | null>>('/statistics/novelRank/homePreference', undefined, quiet)
export const rankSetHomePreference = (data: RankFilter | { clear: true }) =>
  request.post<Envelope<RankFilter | null>>('/statistics/novelRank/homePreference', data, quiet)
export const rankHomeTrend = (params: Partial<RankFilter> | Params = {}) =>
  request.get<Envelope<HomeTrend>>('/statistics/novelRank/homeTrend', params, quiet)
export const rankExport = (data: Params) =>
  request.download('/statistics/novelRank/export', data, { loading: true, cancel: false, silentError: true })
export const analysisCategoryDistribution = (params: Params) =>
  request.get<Envelope<{ list: CategoryShare[] }>>('/statistics/analysis/categoryDistribution', params, quiet)
export const analysisTagTrends = (params: Params) =>
  request.get<Envelope<{ list: TagTrend[] }>>('/statistics/analysis/tagTrends', params, quiet)
export const analysisRankChange = (params: Params) =>
  request.get<Envelope<RankChangeReply>>('/statistics/analysis/rankChange', params, quiet)
export const analysisCompetitorCompare = (params: Params) =>
  request.get<Envelope<{ list: CompetitorSeries[] }>>('/statistics/analysis/competitorCompare', params, quiet)
