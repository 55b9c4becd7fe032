// A long list drawn a slice at a time: every item has a known height, so the place of each one is
// a running sum; only the items meeting the visible band (and a few on each side) are put in the
// page, under a spacer as tall as the whole list, so the scroll bar keeps its length.

/** The top of every item and, last, the height of the whole list (length n + 1). */
export function rowOffsets(heights: readonly number[]): number[] {
  const out = new Array<number>(heights.length + 1)
  out[0] = 0
  for (let i = 0; i < heights.length; i += 1) out[i + 1] = out[i]! + Math.max(0, heights[i]!)
  return out
}

/** The first item whose bottom lies below `y` (binary search; `n` when `y` is past the end). */
export function itemAt(offsets: readonly number[], y: number): number {
  const n = offsets.length - 1
  let lo = 0
  let hi = n
  while (lo < hi) {
    const mid = (lo + hi) >> 1
    if (offsets[mid + 1]! > y) hi = mid
    else lo = mid + 1
  }
  return lo
}

/** The items to draw for a view of `height` pixels scrolled to `top`: [start, end), widened by `overscan` items. */
export function visibleSlice(offsets: readonly number[], top: number, height: number, overscan: number): { start: number; end: number } {
  const n = offsets.length - 1
  if (n <= 0) return { start: 0, end: 0 }
  const first = itemAt(offsets, Math.max(0, top))
  const last = Math.min(n, itemAt(offsets, Math.max(0, top + Math.max(height, 1) - 1)) + 1)
  return { start: Math.max(0, first - overscan), end: Math.min(n, last + overscan) }
}

/** The smallest scroll that shows item `index` whole in a view of `height` scrolled to `top`. */
export function revealTop(offsets: readonly number[], index: number, top: number, height: number): number {
  const n = offsets.length - 1
  if (index < 0 || index >= n) return top
  const from = offsets[index]!
  const to = offsets[index + 1]!
  if (from < top) return from
  if (to > top + height) return Math.max(0, Math.min(from, to - height))
  return top
}
