// Passages the editor hands to the storyline and timeline panels ("mz-writing-plot-selection").
// The editor sends the passage and then asks for the panel, so the panel is often not shown yet
// (or is shown in a window of its own): a passage no shown panel of its book takes is kept here,
// in order, and handed to the panel of its tool when that panel mounts. Nothing is dropped.
import { onWindowEvent, type PlotSelectionDetail } from '@/core/windowEvents'

export type PlotTool = 'storyline' | 'timeline'

export const toolOf = (d: PlotSelectionDetail): PlotTool => (d.type === 'bind-timeline' ? 'timeline' : 'storyline')

type Taker = { tool: PlotTool; bookId: string; take: (d: PlotSelectionDetail) => void }

export class PlotInbox {
  private pending: PlotSelectionDetail[] = []
  private takers = new Set<Taker>()

  /** A passage arrives: the shown panel of its tool and book takes it, else it waits. */
  deliver(detail: PlotSelectionDetail | null | undefined): void {
    if (!detail || typeof detail !== 'object' || !detail.type) return
    const taker = [...this.takers].find((t) => t.tool === toolOf(detail) && t.bookId === String(detail.bookId))
    if (taker) taker.take(detail)
    else this.pending.push(detail)
  }

  /**
   * A panel shows: it takes the waiting passages of its tool and book (oldest first), then every new
   * one until the returned function is called.
   */
  attach(tool: PlotTool, bookId: string, take: (d: PlotSelectionDetail) => void): () => void {
    const taker: Taker = { tool, bookId: String(bookId), take }
    this.takers.add(taker)
    const mine = this.pending.filter((d) => toolOf(d) === tool && String(d.bookId) === taker.bookId)
    this.pending = this.pending.filter((d) => !mine.includes(d))
    for (const d of mine) take(d)
    return () => this.takers.delete(taker)
  }

  waiting(): readonly PlotSelectionDetail[] {
    return this.pending
  }
}

export const plotInbox = new PlotInbox()
let listening = false

/** Starts keeping passages; called once when the story bible feature loads. */
export function listenForPlotSelections(): void {
  if (listening) return
  listening = true
  onWindowEvent('mz-writing-plot-selection', (d) => plotInbox.deliver(d))
}
