// Writing plan and writing statistics: one function per endpoint of the writing service.
// They run in the background (no loading mask, no toast); their callers log or show failures.
import { request, type Envelope, type RequestOptions } from '../request'
import type { PlanSummary, StatisticsCalendar, StatisticsOverview, StatisticsTrend } from './types'

const quiet = { loading: false, silentError: true } satisfies RequestOptions

export interface PlanReport {
  words: number
  staySeconds: number
  writingSeconds: number
  bookId: number
  date: string
}

export const planSummary = (params: { date: string }) => request.get<Envelope<PlanSummary>>('/writing/plan/summary', params, quiet)
export const planSetTarget = (data: { targetWords: number }) =>
  request.post<Envelope<{ targetWords: number }>>('/writing/plan/setTarget', data, { loading: true, silentError: true })
// A report is never dropped for a newer identical one: each carries its own increments.
export const planReport = (data: PlanReport) => request.post<Envelope<null>>('/writing/plan/report', data, { ...quiet, cancel: false })
export const statisticsOverview = (params: { date: string; bookId?: number }) =>
  request.get<Envelope<StatisticsOverview>>('/writing/statistics/overview', params, quiet)
export const statisticsTrend = (params: { days: number; endDate: string; bookId?: number }) =>
  request.get<Envelope<StatisticsTrend>>('/writing/statistics/trend', params, quiet)
export const statisticsCalendar = (params: { month: string; bookId?: number }) =>
  request.get<Envelope<StatisticsCalendar>>('/writing/statistics/calendar', params, quiet)
