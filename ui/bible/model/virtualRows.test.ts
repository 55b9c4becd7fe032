import { describe, expect, it } from 'vitest'
import { itemAt, revealTop, rowOffsets, visibleSlice } from './virtualRows'

describe('the drawn slice of a long list', () => {
  // 2,000 rows of 100 px under a chapter head of 30 px every 100 rows.
  const heights = Array.from({ length: 2020 }, (_, i) => (i % 101 === 0 ? 30 : 100))
  const offsets = rowOffsets(heights)

  it('places every item by the heights before it', () => {
    expect(offsets).toHaveLength(2021)
    expect(offsets[0]).toBe(0)
    expect(offsets[2]).toBe(130)
    expect(offsets[2020]).toBe(20 * 30 + 2000 * 100)
    expect(rowOffsets([])).toEqual([0])
  })

  it.each([
    ['the top', 0, 600, 0, { start: 0, end: 7 }],
    ['a band far down', 150_000, 600, 0, { start: itemAt(offsets, 150_000), end: itemAt(offsets, 150_599) + 1 }],
    ['with overscan', 150_000, 600, 5, { start: itemAt(offsets, 150_000) - 5, end: itemAt(offsets, 150_599) + 6 }],
    ['past the end', 10_000_000, 600, 3, { start: 2017, end: 2020 }],
    ['an empty view', 0, 0, 0, { start: 0, end: 1 }],
  ])('draws the items meeting %s', (_name, top, height, overscan, want) => {
    expect(visibleSlice(offsets, top, height, overscan)).toEqual(want)
  })

  it('finds the item under a point, the last row reachable', () => {
    expect(itemAt(offsets, 0)).toBe(0)
    expect(itemAt(offsets, 29.9)).toBe(0)
    expect(itemAt(offsets, 30)).toBe(1)
    expect(itemAt(offsets, offsets[2019]!)).toBe(2019)
    expect(itemAt(offsets, offsets[2020]!)).toBe(2020)
    expect(visibleSlice(rowOffsets([]), 0, 600, 4)).toEqual({ start: 0, end: 0 })
  })

  it.each([
    ['already whole in view', 3, 0, 600, 0],
    ['below: scrolled until its bottom shows', 2019, 0, 600, offsets[2020]! - 600],
    ['above: scrolled to its top', 5, 5000, 600, offsets[5]!],
    ['taller than the view: its top', 1, 0, 50, offsets[1]!],
    ['out of range: unchanged', 5000, 123, 600, 123],
  ])('reveals an item %s', (_name, index, top, height, want) => {
    expect(revealTop(offsets, index, top, height)).toBe(want)
    const shown = visibleSlice(offsets, revealTop(offsets, index, top, height), height, 0)
    if (index < 2020) expect(index >= shown.start && index < shown.end).toBe(true)
  })
})
