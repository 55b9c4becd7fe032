import { describe, expect, it } from 'vitest'
import { frameWidthStyle, rowWidth, statusIconsOnly, toolbarIconsOnly } from './responsiveFrame'

describe('responsive editor frame', () => {
  it.each([
    [1400, false, false],
    [1180, false, false],
    [1179, true, false],
    [760, true, false],
    [759, true, true],
  ])('an editor %i px wide: compact %s, tight %s', (width, compact, tight) => {
    expect(frameWidthStyle(width)).toEqual({ compact, tight })
  })

  it('a row needs its items and the gaps between the shown ones', () => {
    expect(rowWidth([60, 0, 40, 50], 4)).toBe(60 + 40 + 50 + 2 * 4)
    expect(rowWidth([], 4)).toBe(0)
    expect(rowWidth([0, 0], 4)).toBe(0)
  })

  it.each([
    // available, labelled width, icons only
    [500, 400, false],
    [500, 492, false],
    [500, 493, true],
    [500, 520, true],
  ])('toolbar with %i px available and %i px of labelled buttons: icons only %s', (available, labelled, icons) => {
    expect(toolbarIconsOnly(available, labelled)).toBe(icons)
  })

  it.each([
    [500, 500, false],
    [500, 501, true],
    [500, 200, false],
  ])('status bar with %i px available and %i px of labelled items: icons only %s', (available, labelled, icons) => {
    expect(statusIconsOnly(available, labelled)).toBe(icons)
  })
})
