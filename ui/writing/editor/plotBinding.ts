// Plot anchors: the selected passage of the open chapter handed to the storyline and timeline
// panels ("mz-writing-plot-selection"), and the checks an anchor jump makes before selecting.
import type { Node as PmNode } from '@tiptap/pm/model'
import type { PlotSelectionDetail, PlotSelectionType } from '@/core/windowEvents'

export type { PlotSelectionDetail, PlotSelectionType } from '@/core/windowEvents'

export const ANCHOR_LABEL_CHARS = 18
export const NO_CHAPTER_TEXT = '请先打开章节'
export const NO_SELECTION_TEXT = '请先选中需要绑定的正文'
export const ANCHOR_MOVED_TEXT = '正文位置已变化，请在章节内手动定位锚点文本'

/** The text between two document positions: blocks (and hard breaks) joined by line feeds. */
export function textOfRange(doc: PmNode, from: number, to: number): string {
  if (to <= from) return ''
  return doc.textBetween(from, to, '\n', (leaf) => (leaf.type.name === 'hardBreak' ? '\n' : ''))
}

/** "{title} · {first 18 characters}"; a chapter without a title is "当前章节". */
export function anchorLabel(chapterTitle: string, anchorText: string): string {
  const start = Array.from(anchorText).slice(0, ANCHOR_LABEL_CHARS).join('')
  return `${chapterTitle.trim() || '当前章节'} · ${start}`
}

export interface PlotSelectionInput {
  bookId: string
  chapterId: number | null
  chapterTitle: string
  doc: PmNode | null
  from: number
  to: number
  type: PlotSelectionType
}

export type PlotSelectionResult = { ok: true; detail: PlotSelectionDetail } | { ok: false; message: string }

export function buildPlotSelection(input: PlotSelectionInput): PlotSelectionResult {
  if (input.chapterId === null || !input.doc) return { ok: false, message: NO_CHAPTER_TEXT }
  const from = Math.min(input.from, input.to)
  const to = Math.max(input.from, input.to)
  const anchorText = textOfRange(input.doc, from, to).trim()
  if (!anchorText) return { ok: false, message: NO_SELECTION_TEXT }
  const chapterTitle = input.chapterTitle
  return {
    ok: true,
    detail: {
      bookId: String(input.bookId),
      chapterId: input.chapterId,
      chapterTitle,
      anchorStart: from,
      anchorEnd: to,
      anchorText,
      anchorLabel: anchorLabel(chapterTitle, anchorText),
      type: input.type,
    },
  }
}

/** The right panel's tool that takes a plot selection of this type. */
export function plotSelectionTool(type: PlotSelectionType): 'timeline' | 'storyline' {
  return type === 'bind-timeline' ? 'timeline' : 'storyline'
}

/** Whether an anchor's positions still lie inside a document of this size. */
export function anchorFits(anchorStart: number, anchorEnd: number, docSize: number): boolean {
  return (
    Number.isInteger(anchorStart) &&
    Number.isInteger(anchorEnd) &&
    anchorStart > 0 &&
    anchorStart <= anchorEnd &&
    anchorEnd <= docSize
  )
}

/** What an anchor jump needs of the editor. */
export interface AnchorTarget {
  /** The chapter loaded and ready in the editor, or null while none is (or one is loading). */
  readyChapter(): number | null
  /** The chapter the page has made active (it may still be loading). */
  activeChapter(): number | null
  docSize(): number
  select(from: number, to: number): void
  warn(message: string): void
  /** Asks the chapter tree to open another chapter. */
  openChapter(chapterId: number): void
}

/**
 * Jumps to anchored passages ("mz-writing-plot-anchor-jump"). An anchor in another chapter waits
 * until that chapter is loaded; one whose positions no longer fit shows a warning. Either way
 * the anchor is then dropped.
 */
export class AnchorJumps {
  private pending: { chapterId: number; anchorStart: number; anchorEnd: number } | null = null

  constructor(private readonly target: AnchorTarget) {}

  request(detail: { chapterId?: unknown; anchorStart?: unknown; anchorEnd?: unknown } | null | undefined): void {
    const raw = detail?.chapterId
    const chapterId = Number(raw)
    if (raw === null || raw === undefined || raw === '' || !Number.isInteger(chapterId) || chapterId <= 0) {
      this.target.warn(ANCHOR_MOVED_TEXT)
      return
    }
    this.pending = { chapterId, anchorStart: Number(detail?.anchorStart), anchorEnd: Number(detail?.anchorEnd) }
    if (chapterId !== this.target.activeChapter()) {
      this.target.openChapter(chapterId)
      return
    }
    this.apply()
  }

  /** A chapter finished loading: a waiting anchor of that chapter is selected now. */
  apply(): void {
    const anchor = this.pending
    const loaded = this.target.readyChapter()
    if (!anchor || loaded === null) return
    if (anchor.chapterId !== loaded) {
      // Another chapter finished loading (the anchor's chapter could not be opened): the jump is
      // void, rather than surprising the author when that chapter is opened some time later.
      if (this.target.activeChapter() === loaded) this.pending = null
      return
    }
    this.pending = null
    if (anchorFits(anchor.anchorStart, anchor.anchorEnd, this.target.docSize())) this.target.select(anchor.anchorStart, anchor.anchorEnd)
    else this.target.warn(ANCHOR_MOVED_TEXT)
  }
}
