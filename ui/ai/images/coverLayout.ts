// The cover workshop's and the artist's rules that need no page: the full prompt, typed colours,
// the composed size, text placement on the mock-up, file names and the sketch pad's undo steps.

export const COVER_STYLES = ['水墨玄幻', '赛博修仙', '悬疑惊悚', '古言唯美', '都市写实', '二次元'] as const
export type CoverStyle = (typeof COVER_STYLES)[number]

export const COVER_TONES = [
  { name: '暖色', color: '#b06935' },
  { name: '冷色', color: '#2c3e50' },
  { name: '明亮', color: '#ffffff' },
  { name: '暗黑', color: '#1d1e22' },
  { name: '清新', color: '#67c23a' },
] as const
export type CoverTone = (typeof COVER_TONES)[number]['name']

export const COVER_FONTS = [
  { key: 'song', label: '宋体', family: '"Songti SC", "Noto Serif SC", serif' },
  { key: 'hei', label: '黑体', family: '"PingFang SC", "Noto Sans SC", sans-serif' },
  { key: 'kai', label: '楷体', family: '"Kaiti SC", "STKaiti", serif' },
  { key: 'ma', label: '书法', family: '"Ma Shan Zheng", "Kaiti SC", cursive' },
] as const
export type CoverFont = (typeof COVER_FONTS)[number]['key']

export const TEXT_SWATCHES = [
  { name: '月白', color: '#ffffff' },
  { name: '夜墨', color: '#111111' },
  { name: '赭石', color: '#b06935' },
  { name: '绯红', color: '#d44d4d' },
  { name: '青蓝', color: '#1677ff' },
] as const

export const COVER_SIZE = '768x1152'
export const COVER_NEGATIVE_PROMPT =
  '文字, 标题, 作者名, 水印, watermark, logo, 标志, 签名, frame, lowres, blurry, deformed, bad anatomy, extra fingers'

export const MOCK_W = 225
export const MOCK_H = 400
export const TITLE_PAD_X = 6
export const TITLE_PAD_Y = 4
export const MIN_BOX_W = 48
export const MIN_BOX_H = 56

/** The prompt sent for a cover: the scene, then the style and the tone unless it names them already. */
export function buildCoverPrompt(prompt: string, style: string, tone: string): string {
  const base = prompt.trim()
  if (!base) return ''
  const parts = [base]
  if (style && !base.includes(style)) parts.push(`${style}风格`)
  if (tone && !base.includes(tone)) parts.push(`${tone}色调`)
  return parts.join('，')
}

/** A typed colour as "#rrggbb" in lower case; anything unreadable becomes white. */
export function normalizeColor(value: string): string {
  const raw = String(value ?? '').trim()
  const hex = (raw.startsWith('#') ? raw.slice(1) : raw).toLowerCase()
  if (/^[0-9a-f]{6}$/.test(hex)) return `#${hex}`
  if (/^[0-9a-f]{3}$/.test(hex)) return `#${hex.split('').map((c) => c + c).join('')}`
  return '#ffffff'
}

/** The composed cover's pixel size for a picture of the given natural width (225 when unknown). */
export function composedSize(naturalWidth: number): { width: number; height: number; scale: number } {
  const width = naturalWidth > 0 ? Math.round(naturalWidth) : MOCK_W
  return { width, height: Math.round((width * MOCK_H) / MOCK_W), scale: width / MOCK_W }
}

export interface Point {
  x: number
  y: number
}
export interface Box {
  w: number
  h: number
}

export function defaultTitlePosition(vertical: boolean): Point {
  return { x: Math.round(MOCK_W * (vertical ? 0.42 : 0.12)), y: Math.round(MOCK_H * 0.12) }
}
export function defaultTitleBox(vertical: boolean): Box {
  return vertical ? { w: 118, h: 270 } : { w: 170, h: 118 }
}
export function defaultAuthorPosition(): Point {
  return { x: Math.round(MOCK_W * 0.38), y: Math.round(MOCK_H * 0.78) }
}

/** A layer moved by (dx, dy) and kept inside the mock-up. */
export function clampPosition(p: Point, size: Box): Point {
  return {
    x: Math.round(Math.min(Math.max(0, p.x), Math.max(0, MOCK_W - size.w))),
    y: Math.round(Math.min(Math.max(0, p.y), Math.max(0, MOCK_H - size.h))),
  }
}

/** The title box resized, between the least size and the mock-up's right and bottom edges. */
export function clampBox(box: Box, at: Point): Box {
  return {
    w: Math.round(Math.min(Math.max(MIN_BOX_W, box.w), Math.max(MIN_BOX_W, MOCK_W - at.x))),
    h: Math.round(Math.min(Math.max(MIN_BOX_H, box.h), Math.max(MIN_BOX_H, MOCK_H - at.y))),
  }
}

/** The title drawn as "未命名作品" when blank. */
export function coverTitleText(title: string): string {
  return title.trim() ? title : '未命名作品'
}
export function authorLine(author: string): string {
  return author.trim() ? `${author.trim()} 著` : '佚名 著'
}

/**
 * Horizontal writing: lines broken character by character at the box width (a line feed starts a
 * new line); as many lines as fit the box height are kept.
 */
export function wrapHorizontal(text: string, boxWidth: number, boxHeight: number, lineHeight: number, measure: (s: string) => number): string[] {
  const lines: string[] = []
  for (const para of text.split('\n')) {
    let line = ''
    for (const ch of Array.from(para)) {
      if (line && measure(line + ch) > boxWidth) {
        lines.push(line)
        line = ch
      } else line += ch
    }
    lines.push(line)
  }
  const fit = Math.max(1, Math.floor(boxHeight / lineHeight))
  return lines.slice(0, fit)
}

/**
 * Vertical writing: columns filled top to bottom, each holding as many characters as fit the box
 * height (at least one); a line feed starts a new column. Columns are listed right to left; as many
 * as fit the box width are kept.
 */
export function wrapVertical(text: string, boxWidth: number, boxHeight: number, step: number, columnWidth: number): string[][] {
  const perColumn = Math.max(1, Math.floor(boxHeight / step))
  const columns: string[][] = []
  for (const para of text.split('\n')) {
    const chars = Array.from(para)
    if (!chars.length) columns.push([])
    for (let i = 0; i < chars.length; i += perColumn) columns.push(chars.slice(i, i + perColumn))
  }
  const fit = Math.max(1, Math.floor(boxWidth / columnWidth))
  return columns.slice(0, fit)
}

/** A title safe in a file name: the characters file systems refuse become underscores. */
export function fileTitle(title: string): string {
  const t = title.trim().replace(/[\\/:*?"<>|]/g, '_')
  return t || 'cover'
}

const pad = (n: number) => String(n).padStart(2, '0')
export function stampDay(d = new Date()): string {
  return `${d.getFullYear()}${pad(d.getMonth() + 1)}${pad(d.getDate())}`
}
export function stampSecond(d = new Date()): string {
  return `${stampDay(d)}${pad(d.getHours())}${pad(d.getMinutes())}${pad(d.getSeconds())}`
}

/** A history record's time as MM/DD HH:mm; the raw value when unreadable; "--" when absent. */
export function shortTime(value: string | null | undefined): string {
  if (!value) return '--'
  const d = new Date(String(value).replace(' ', 'T'))
  if (Number.isNaN(d.getTime())) return String(value)
  return `${pad(d.getMonth() + 1)}/${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}`
}

/** The sketch pad's undo steps: a snapshot at the end of each stroke, at most `limit` kept. */
export class SnapshotHistory<T> {
  private items: T[] = []
  constructor(
    private readonly limit = 30,
    private readonly same: (a: T, b: T) => boolean = (a, b) => a === b,
  ) {}
  push(snapshot: T): void {
    const last = this.items[this.items.length - 1]
    if (last !== undefined && this.same(last, snapshot)) return
    this.items.push(snapshot)
    if (this.items.length > this.limit) this.items.splice(0, this.items.length - this.limit)
  }
  /** Drops the newest snapshot and answers the one before it (undefined when none is left). */
  undo(): T | undefined {
    this.items.pop()
    return this.items[this.items.length - 1]
  }
  clear(): void {
    this.items = []
  }
  get size(): number {
    return this.items.length
  }
  get oldest(): T | undefined {
    return this.items[0]
  }
  /** Something was drawn when more than one snapshot exists (the first is the empty pad). */
  get drawn(): boolean {
    return this.items.length > 1
  }
}
