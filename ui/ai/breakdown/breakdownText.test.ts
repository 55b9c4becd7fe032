import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import {
  allFinished,
  batchLabel,
  createPoller,
  formatSize,
  highlightedParagraphs,
  projectBusy,
  reportFileName,
} from './breakdownText'
import type { BreakdownChapterDetail } from '@/core/api/breakdown'

describe('breakdown words', () => {
  it.each([
    [5320000, '532.0 万字'],
    [10000, '1.0 万字'],
    [12345, '1.2 万字'],
    [9999, '9999 字'],
    [0, '0 字'],
  ])('formats %d characters as %s', (n, text) => {
    expect(formatSize(n)).toBe(text)
  })

  it('labels the batch by the estimate, and "5" when nothing is left', () => {
    expect(batchLabel({ chapterCount: 3 })).toBe('批量拆解后 3 章')
    expect(batchLabel({ chapterCount: 0 })).toBe('批量拆解后 5 章')
    expect(batchLabel(null)).toBe('批量拆解后 5 章')
  })

  it('makes a report name safe and dated', () => {
    const day = new Date(2026, 0, 5)
    expect(reportFileName('a/b?c:d*"<>|\\', 'pdf', day)).toBe('a_b_c_d______-20260105.pdf')
    expect(reportFileName('潮汐', 'word', day)).toBe('潮汐-20260105.doc')
  })
})

describe('insight highlighting', () => {
  const detail: BreakdownChapterDetail = {
    id: 1,
    title: '第一章',
    status: 'done',
    paragraphs: [
      { id: 1, text: '甲', insightId: 1 },
      { id: 2, text: '乙', insightId: 1 },
      { id: 3, text: '丙', insightId: null },
      { id: 4, text: '丁', insightId: 2 },
    ],
    analysis: { summary: '', outline: [] },
  }
  it('covers exactly the paragraphs of the chosen insight', () => {
    expect([...highlightedParagraphs(detail, 1)]).toEqual([1, 2])
    expect([...highlightedParagraphs(detail, 2)]).toEqual([4])
    expect(highlightedParagraphs(detail, null).size).toBe(0)
    expect(highlightedParagraphs(null, 1).size).toBe(0)
  })
})

describe('polling', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('stops once every awaited chapter has finished', async () => {
    const chapters = [
      { id: 1, status: 'processing' },
      { id: 2, status: 'processing' },
    ]
    const tick = vi.fn(async () => {
      // The service finishes one chapter per poll.
      const next = chapters.find((c) => c.status === 'processing')
      if (next) next.status = next.id === 1 ? 'done' : 'failed'
    })
    const poller = createPoller(tick, () => projectBusy(null, chapters, false), 3000)
    poller.start()
    await vi.advanceTimersByTimeAsync(2999)
    expect(tick).toHaveBeenCalledTimes(0)
    await vi.advanceTimersByTimeAsync(1)
    expect(tick).toHaveBeenCalledTimes(1)
    expect(poller.running).toBe(true)
    await vi.advanceTimersByTimeAsync(3000)
    expect(tick).toHaveBeenCalledTimes(2)
    expect(allFinished(chapters, [1, 2])).toBe(true)
    expect(poller.running).toBe(false)
    await vi.advanceTimersByTimeAsync(30000)
    expect(tick).toHaveBeenCalledTimes(2)
  })

  it('stops at once when the page is left, and on a failed poll when asked to', async () => {
    const tick = vi.fn(async () => {})
    const poller = createPoller(tick, () => true, 3000)
    poller.start()
    await vi.advanceTimersByTimeAsync(6000)
    expect(tick).toHaveBeenCalledTimes(2)
    poller.stop()
    await vi.advanceTimersByTimeAsync(30000)
    expect(tick).toHaveBeenCalledTimes(2)

    const failing = vi.fn(async () => {
      throw new Error('offline')
    })
    const strict = createPoller(failing, () => true, 3000, true)
    strict.start()
    await vi.advanceTimersByTimeAsync(9000)
    expect(failing).toHaveBeenCalledTimes(1)
    expect(strict.running).toBe(false)
  })

  it('counts the project busy while anything runs', () => {
    expect(projectBusy({ status: 'wait', statusSummary: { processing: 0 } }, [{ status: 'done' }], false)).toBe(false)
    expect(projectBusy({ status: 'wait', statusSummary: { processing: 1 } }, [], false)).toBe(true)
    expect(projectBusy({ status: 'processing' }, [], false)).toBe(true)
    expect(projectBusy(null, [{ status: 'processing' }], false)).toBe(true)
    expect(projectBusy(null, [], true)).toBe(true)
  })
})
