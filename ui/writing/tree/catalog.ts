// The table of contents of a book: volume and chapter nodes, default names for new items,
// numbering sorts, drag-and-drop moves and the title filter. Pure functions over plain data.

export interface ChapterNode {
  id: number
  volumeId: number | string
  title: string
  summary: string
  wordCount: number
  createTime: string
  sortNo: number
}

export interface VolumeNode {
  id: number
  title: string
  summary: string
  sortNo: number
  open: boolean
  children: ChapterNode[]
}

const str = (v: unknown) => (typeof v === 'string' ? v : v === null || v === undefined ? '' : String(v))
const int = (v: unknown) => {
  const n = Number(v)
  return Number.isFinite(n) ? Math.trunc(n) : 0
}

/** Volume nodes from a service reply; anything malformed is skipped rather than trusted. */
type Fields = Record<string, unknown>

const isNode = (v: unknown): v is Fields => !!v && typeof v === 'object' && Number.isFinite(Number((v as Fields).id))

export function normalizeTree(data: unknown): VolumeNode[] {
  if (!Array.isArray(data)) return []
  return data
    .filter(isNode)
    .map((v) => ({
      id: int(v.id),
      title: str(v.title),
      summary: str(v.summary),
      sortNo: int(v.sortNo),
      open: v.open !== false,
      children: (Array.isArray(v.children) ? v.children : [])
        .filter(isNode)
        .map((c) => ({
          id: int(c.id),
          volumeId: (c.volumeId ?? v.id) as number | string,
          title: str(c.title),
          summary: str(c.summary),
          wordCount: int(c.wordCount),
          createTime: str(c.createTime),
          sortNo: int(c.sortNo),
        })),
    }))
}

const DIGITS: Record<string, number> = { 零: 0, 一: 1, 二: 2, 三: 3, 四: 4, 五: 5, 六: 6, 七: 7, 八: 8, 九: 9 }
const UNITS: Record<string, number> = { 十: 10, 百: 100, 千: 1000 }

export function chineseToNumber(text: string): number {
  let total = 0
  let section = 0
  let pending = 0
  let hasPending = false
  for (const ch of text) {
    if (ch in DIGITS) {
      pending = DIGITS[ch]
      hasPending = true
    } else if (ch in UNITS) {
      section += (hasPending ? pending : 1) * UNITS[ch]
      pending = 0
      hasPending = false
    } else if (ch === '万') {
      section += pending
      total += section * 10000
      section = 0
      pending = 0
      hasPending = false
    }
  }
  return total + section + pending
}

const NUMERALS = '零一二三四五六七八九'
const PLACE = ['', '十', '百', '千']

export function numberToChinese(n: number): string {
  n = Math.trunc(n)
  if (n === 0) return '零'
  const digits = String(n).split('').reverse()
  let out = ''
  let zeroPending = false
  for (let i = 0; i < digits.length; i += 1) {
    const d = Number(digits[i])
    if (d === 0) {
      if (out !== '') zeroPending = true
      continue
    }
    out = NUMERALS[d] + (PLACE[i] ?? '') + (zeroPending ? '零' : '') + out
    zeroPending = false
  }
  return out.startsWith('一十') ? out.slice(1) : out
}

type Style = 'arabic' | 'chinese'

function leadingNumber(title: string, unit: string): { n: number; style: Style } | null {
  const t = title.trimStart()
  const arabic = new RegExp(`^第(\\d+)${unit}`).exec(t)
  if (arabic) return { n: Number(arabic[1]), style: 'arabic' }
  const chinese = new RegExp(`^第([零一二三四五六七八九十百千]+)${unit}`).exec(t)
  if (chinese) return { n: chineseToNumber(chinese[1]), style: 'chinese' }
  return null
}

function nextName(titles: string[], unit: string, fallback: (count: number) => string): string {
  let best: { n: number; style: Style } | null = null
  for (const title of titles) {
    const found = leadingNumber(title, unit)
    if (found && (!best || found.n > best.n)) best = found
  }
  if (!best) return fallback(titles.length)
  const next = best.n + 1
  return `第${best.style === 'arabic' ? next : numberToChinese(next)}${unit}`
}

export function nextChapterName(titles: string[]): string {
  if (titles.length === 0) return '第1章'
  return nextName(titles, '章', (count) => `第${count + 1}章`)
}

export function nextVolumeName(titles: string[]): string {
  if (titles.length === 0) return '第一卷'
  return nextName(titles, '卷', (count) => `第${numberToChinese(count + 1)}卷`)
}

/** The number in "第…章" / "第…卷" anywhere in a title; Infinity when there is none. */
export function numberingKey(title: string, unit: string): number {
  const arabic = new RegExp(`第\\s*(\\d+)\\s*${unit}`).exec(title)
  if (arabic) return Number(arabic[1])
  const chinese = new RegExp(`第\\s*([零一二三四五六七八九十百千万]+)\\s*${unit}`).exec(title)
  if (chinese) return chineseToNumber(chinese[1])
  return Infinity
}

const collator = new Intl.Collator('zh-CN', { numeric: true, sensitivity: 'base' })

export function compareByNumbering<T extends { title: string; sortNo: number }>(unit: string) {
  return (a: T, b: T): number => {
    const ka = numberingKey(a.title, unit)
    const kb = numberingKey(b.title, unit)
    if ((Number.isFinite(ka) || Number.isFinite(kb)) && ka !== kb) return ka < kb ? -1 : 1
    return collator.compare(a.title, b.title) || a.sortNo - b.sortNo
  }
}

function timeOf(value: string): number {
  const t = Date.parse(value.includes('T') ? value : value.replace(' ', 'T'))
  return Number.isFinite(t) ? t : 0
}

export function sortChaptersByNumber(chapters: ChapterNode[]): ChapterNode[] {
  return [...chapters].sort(compareByNumbering<ChapterNode>('章'))
}

export function sortChaptersByCreateTime(chapters: ChapterNode[]): ChapterNode[] {
  return [...chapters].sort((a, b) => timeOf(a.createTime) - timeOf(b.createTime))
}

export function sortVolumesByNumber(volumes: VolumeNode[]): VolumeNode[] {
  return [...volumes].sort(compareByNumbering<VolumeNode>('卷'))
}

export function findChapter(tree: VolumeNode[], id: number): { volume: VolumeNode; chapter: ChapterNode } | null {
  for (const volume of tree) {
    const chapter = volume.children.find((c) => c.id === id)
    if (chapter) return { volume, chapter }
  }
  return null
}

/** Moves a volume to the position of another; answers the new order, or null if either is unknown. */
export function moveVolume(tree: VolumeNode[], draggedId: number, targetId: number): VolumeNode[] | null {
  const from = tree.findIndex((v) => v.id === draggedId)
  if (from < 0 || !tree.some((v) => v.id === targetId) || draggedId === targetId) return null
  const rest = tree.filter((v) => v.id !== draggedId)
  const to = rest.findIndex((v) => v.id === targetId)
  rest.splice(to, 0, tree[from])
  return rest
}

/**
 * Moves a chapter onto another chapter (taking its place) or onto a volume (to its top).
 * Changes the tree in place and answers the target volume, or null when nothing moves.
 */
export function moveChapter(
  tree: VolumeNode[],
  draggedId: number,
  target: { kind: 'chapter' | 'volume'; id: number },
): VolumeNode | null {
  const source = findChapter(tree, draggedId)
  if (!source) return null
  if (target.kind === 'chapter' && target.id === draggedId) return null
  const targetVolume =
    target.kind === 'volume' ? tree.find((v) => v.id === target.id) : findChapter(tree, target.id)?.volume
  if (!targetVolume) return null
  source.volume.children = source.volume.children.filter((c) => c.id !== draggedId)
  const moved = { ...source.chapter, volumeId: String(targetVolume.id) }
  const index = target.kind === 'volume' ? 0 : targetVolume.children.findIndex((c) => c.id === target.id)
  targetVolume.children.splice(Math.max(0, index), 0, moved)
  if (target.kind === 'volume') targetVolume.open = true
  return targetVolume
}

/** The tree as shown for a search text: title matches only, matching volumes whole. */
export function filterTree(tree: VolumeNode[], search: string): VolumeNode[] {
  const q = search.trim().toLowerCase()
  if (!q) return tree
  const out: VolumeNode[] = []
  for (const v of tree) {
    if (v.title.toLowerCase().includes(q)) out.push({ ...v, open: true })
    else {
      const children = v.children.filter((c) => c.title.toLowerCase().includes(q))
      if (children.length) out.push({ ...v, open: true, children })
    }
  }
  return out
}

function escapeHtml(s: string): string {
  return s.replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]!)
}

/** A title as HTML with every case-insensitive match of the search text marked. */
export function highlightTitle(title: string, search: string): string {
  const q = search.trim().toLowerCase()
  if (!q) return escapeHtml(title)
  const lower = title.toLowerCase()
  let out = ''
  let at = 0
  for (let i = lower.indexOf(q); i >= 0; i = lower.indexOf(q, at)) {
    out += escapeHtml(title.slice(at, i)) + '<mark>' + escapeHtml(title.slice(i, i + q.length)) + '</mark>'
    at = i + q.length
  }
  return out + escapeHtml(title.slice(at))
}

/** Sidebar width as stored: a number clamped to 280..600, 256 before the clamp when not a number. */
export function clampSidebarWidth(value: unknown): number {
  const n = typeof value === 'number' && Number.isFinite(value) ? value : 256
  return Math.min(600, Math.max(280, n))
}

/**
 * The book's running total for the writing page's header: the chapters as the table of contents
 * shows them (the open chapter's count follows the editor once typing pauses, new, deleted and
 * imported chapters come with each reload); before the tree has loaded, the service's figure.
 */
export function bookWordTotal(tree: VolumeNode[] | null, serviceTotal: unknown): number {
  if (!tree) return Math.max(0, int(serviceTotal))
  let total = 0
  for (const volume of tree) for (const chapter of volume.children) total += Math.max(0, int(chapter.wordCount))
  return total
}
