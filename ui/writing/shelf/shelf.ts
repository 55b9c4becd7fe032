// Shelf arithmetic: which group a book is shown under, the counters on the group tabs and
// the sections of the "all" view.

export interface Book {
  id: number
  title: string
  groupId?: number | string | null
  [key: string]: unknown
}
export interface BookGroup {
  id: number
  title: string
}

/** The book's group id as text, or "" when it has none or names no known group. */
export function knownGroupOf(book: Book, groups: BookGroup[]): string {
  const g = book.groupId
  if (g === null || g === undefined || g === '') return ''
  const id = String(g)
  return groups.some((x) => String(x.id) === id) ? id : ''
}

export function groupCounts(books: Book[], groups: BookGroup[]) {
  const byGroup: Record<string, number> = {}
  let ungrouped = 0
  for (const b of books) {
    const g = knownGroupOf(b, groups)
    if (g) byGroup[g] = (byGroup[g] ?? 0) + 1
    else ungrouped += 1
  }
  return { all: books.length, ungrouped, byGroup }
}

export function filterName(filter: string, groups: BookGroup[]): string {
  if (filter === 'all') return '全部作品'
  if (filter === 'ungrouped') return '未分组'
  return groups.find((g) => String(g.id) === filter)?.title ?? '作品分组'
}

export interface Section<B extends Book = Book> {
  key: string
  title: string
  books: B[]
}

export function shelfSections<B extends Book>(books: B[], groups: BookGroup[], filter: string): Section<B>[] {
  if (filter !== 'all') return books.length ? [{ key: filter, title: filterName(filter, groups), books }] : []
  const sections: Section<B>[] = []
  const ungrouped = books.filter((b) => !knownGroupOf(b, groups))
  if (ungrouped.length) sections.push({ key: 'ungrouped', title: '未分组', books: ungrouped })
  for (const g of groups) {
    const inGroup = books.filter((b) => knownGroupOf(b, groups) === String(g.id))
    if (inGroup.length) sections.push({ key: String(g.id), title: g.title, books: inGroup })
  }
  return sections
}

/** Style of the placeholder title on a card without cover, by length in code points. */
export function placeholderTitleClass(title: string): string {
  const n = Array.from(title).length
  return n >= 18 ? 'compact' : n >= 12 ? 'long' : ''
}

export function wordCountText(value: unknown): string {
  const n = Number(value)
  return `${Number.isFinite(n) && n > 0 ? Math.trunc(n) : 0}字`
}
