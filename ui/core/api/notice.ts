// Notices and feedback.
import { request, type Envelope } from '../request'
import type { FeedbackEntry, Notice, Page } from './types'

const quiet = { loading: false } as const

export const noticePage = (params: { page: number; size: number }) =>
  request.get<Envelope<Page<Notice>>>('/notice/info/page', params, quiet)
export const noticeUnreadCount = () => request.get<Envelope<number>>('/notice/info/unreadCount', undefined, quiet)
export const noticeRead = (data: { noticeId: number | string }) => request.post<Envelope<null>>('/notice/info/read', data, quiet)
export const noticeReadAll = () => request.post<Envelope<null>>('/notice/info/readAll', {}, quiet)
export const noticeClear = () => request.post<Envelope<null>>('/notice/info/clear', {}, quiet)

export interface FeedbackContextItem {
  label: string
  value: string
}

export const feedbackSubmit = (data: {
  title: string
  contact: string
  description: string
  contextInfo: FeedbackContextItem[]
  source: 'desktop' | 'web'
}) => request.post<Envelope<{ id: number }>>('/notice/feedback/submit', data, quiet)
export const feedbackMyPage = (params: { page: number; size: number }) =>
  request.get<Envelope<Page<FeedbackEntry>>>('/notice/feedback/myPage', params, quiet)
