// Presentation rules of notices and feedback entries.

export interface Notice {
  id: number | string
  title: string
  content: string
  type: number
  read: boolean
  link: string
  publishTime: string
}

export function normaliseNotice(input: unknown): Notice {
  const raw = (input && typeof input === 'object' ? input : {}) as Record<string, unknown>
  return {
    id: raw.id as Notice['id'],
    title: typeof raw.title === 'string' ? raw.title : '',
    content: typeof raw.content === 'string' ? raw.content : '',
    type: Number(raw.type),
    read: Boolean(raw.read),
    link: typeof raw.link === 'string' ? raw.link : '',
    publishTime: typeof raw.publishTime === 'string' ? raw.publishTime : '',
  }
}

export function badgeText(count: number): string {
  if (!(count > 0)) return ''
  return count > 99 ? '99+' : String(count)
}

/** "MM-DD HH:mm"; the raw text when it cannot be read; two hyphens when absent. */
export function formatNoticeTime(value: unknown): string {
  if (value === undefined || value === null || value === '') return '--'
  const text = String(value)
  const m = /^(\d{4})-(\d{1,2})-(\d{1,2})[ T](\d{1,2}):(\d{2})/.exec(text.trim())
  if (!m) return text
  return `${m[2].padStart(2, '0')}-${m[3].padStart(2, '0')} ${m[4].padStart(2, '0')}:${m[5]}`
}

export type NoticeIcon = 'gift' | 'tip' | 'bell'

export function noticeIcon(type: number): NoticeIcon {
  if (type === 1) return 'gift'
  if (type === 2) return 'tip'
  return 'bell'
}

export function feedbackStatusText(status: unknown): string {
  switch (Number(status)) {
    case 1:
      return '处理中'
    case 2:
      return '已处理'
    case 3:
      return '已关闭'
    default:
      return '待处理'
  }
}

export const FEEDBACK_CONTEXT_LABELS: Record<string, string> = {
  platform: '平台',
  siteCode: '站点编码',
  rankType: '榜单类型',
  gender: '男女频',
  category: '分类',
  categoryCode: '分类编码',
  keyword: '搜索词',
  bookName: '作品名',
  title: '页面标题',
  statDate: '日期',
  endDate: '结束日期',
}

/** Query parameters with a non-empty value, labelled for the feedback's context lines. */
export function feedbackContext(query: Record<string, unknown>): { label: string; value: string }[] {
  const out: { label: string; value: string }[] = []
  for (const [key, raw] of Object.entries(query)) {
    const values = (Array.isArray(raw) ? raw : [raw])
      .filter((v) => v !== undefined && v !== null)
      .map((v) => String(v).trim())
      .filter(Boolean)
    if (values.length === 0) continue
    out.push({ label: FEEDBACK_CONTEXT_LABELS[key] ?? key, value: values.join(' / ') })
  }
  return out
}

export function feedbackPreview(
  title: string,
  contact: string,
  description: string,
  context: { label: string; value: string }[],
): string {
  const lines = [
    `问题标题：${title || '未填写'}`,
    `联系方式：${contact || '未填写'}`,
    '问题描述：',
    description || '未填写',
  ]
  if (context.length > 0) {
    lines.push('', '上下文信息：', ...context.map((c) => `- ${c.label}：${c.value}`))
  }
  return lines.join('\n')
}
