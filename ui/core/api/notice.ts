// Notices and feedback.
import { request } from '../request'

const quiet = { loading: false } as const

export const noticePage = (params: { page: number; size: number }) => request.get('/notice/info/page', params, quiet)
export const noticeUnreadCount = () => request.get('/notice/info/unreadCount', undefined, quiet)
export const noticeRead = (data: { noticeId: number | string }) => request.post('/notice/info/read', data, quiet)
export const noticeReadAll = () => request.post('/notice/info/readAll', {}, quiet)
export const noticeClear = () => request.post('/notice/info/clear', {}, quiet)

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
}) => request.post('/notice/feedback/submit', data, quiet)
export const feedbackMyPage = (params: { page: number; size: number }) =>
  request.get('/notice/feedback/myPage', params, quiet)
