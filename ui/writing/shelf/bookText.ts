// Display words and file names shared by the shelf and the writing page.

export const CATEGORIES = ['玄幻脑洞', '都市高武', '历史古代', '仙侠修真', '科幻未来', '悬疑灵异']
export const PLATFORMS = ['起点', '番茄', '晋江', '七猫', '其他']
export const PERSPECTIVES: Record<string, string> = { first: '第一人称', third: '第三人称' }
export const AUDIENCES: Record<string, string> = { male: '男频', female: '女频', pub: '出版/全频' }

const TAG_KINDS: Record<string, string> = {
  玄幻脑洞: 'primary',
  都市高武: 'success',
  历史古代: 'warning',
  仙侠修真: 'danger',
  科幻未来: 'info',
  悬疑灵异: 'info',
  长篇: 'primary',
  短篇: 'success',
  剧本: 'warning',
  视频: 'danger',
}

export function categoryKind(category: unknown): string {
  const c = typeof category === 'string' && category ? category : '玄幻脑洞'
  return TAG_KINDS[c] ?? 'info'
}

export const SORT_OPTIONS = [
  { value: 'updateTime_DESC', label: '最近更新', sortBy: 'updateTime', sortOrder: 'DESC' },
  { value: 'updateTime_ASC', label: '最早更新', sortBy: 'updateTime', sortOrder: 'ASC' },
  { value: 'createTime_DESC', label: '最新创建', sortBy: 'createTime', sortOrder: 'DESC' },
  { value: 'wordCount_DESC', label: '字数最多', sortBy: 'wordCount', sortOrder: 'DESC' },
  { value: 'wordCount_ASC', label: '字数最少', sortBy: 'wordCount', sortOrder: 'ASC' },
  { value: 'title_ASC', label: '书名顺序', sortBy: 'title', sortOrder: 'ASC' },
]

/** A title made safe for a file name: the nine characters file systems refuse become underscores. */
export function sanitizeFileName(name: string): string {
  return name.replace(/[\\/:*?"<>|]/g, '_')
}

export function dateStamp(date = new Date()): string {
  const pad = (n: number) => String(n).padStart(2, '0')
  return `${date.getFullYear()}${pad(date.getMonth() + 1)}${pad(date.getDate())}`
}

export function bookExportName(title: string, format: 'txt' | 'word', date = new Date()): string {
  return `${sanitizeFileName(title || 'book')}-${dateStamp(date)}.${format === 'word' ? 'doc' : 'txt'}`
}

export function chapterExportName(
  opts: { bookTitle: string; bookId: number | string; chapterTitle?: string; count: number; merged: boolean; format: 'txt' | 'word'; contentType: string },
  date = new Date(),
): string {
  const T = sanitizeFileName(opts.bookTitle || `book-${opts.bookId}`)
  const D = dateStamp(date)
  const ext = opts.format === 'word' ? 'doc' : 'txt'
  if (opts.merged) return `${T}-${D}-合并章节.${ext}`
  if (opts.contentType.includes('zip') || opts.count > 1) return `${T}-${D}-章节导出.zip`
  return `${sanitizeFileName(opts.chapterTitle || 'chapter')}-${D}.${ext}`
}

/** The fields of a book that describe it; tags may come as a list or as comma-separated text. */
export interface BookDescription {
  tags?: unknown
  category?: unknown
  perspective?: unknown
  audience?: unknown
  status?: unknown
}

/** The tags shown for a book: its own, else the words describing it, else "未分类". */
export function bookTags(book: BookDescription | null | undefined): string[] {
  if (!book) return ['未分类']
  const tags = book.tags
  if (Array.isArray(tags) && tags.length) {
    const clean = tags.map((t) => String(t ?? '').trim()).filter(Boolean)
    if (clean.length) return clean
  }
  if (typeof tags === 'string' && tags.trim()) {
    const split = tags.split(/[,，\s]+/).filter(Boolean)
    if (split.length) return split
  }
  const words: string[] = []
  if (book.category) words.push(String(book.category))
  const perspective = PERSPECTIVES[String(book.perspective)]
  const audience = AUDIENCES[String(book.audience)]
  if (perspective) words.push(perspective)
  if (audience) words.push(audience)
  if (typeof book.status === 'number') words.push(book.status === 1 ? '已完结' : '连载中')
  return words.length ? words : ['未分类']
}
