import { describe, expect, it } from 'vitest'
import { bubblePosition } from './bubblePosition'

// A selection 100 px wide from x 400 to 500; the editor's text area starts at y 100.
const sel = (top: number, left = 400, right = 500) => ({ left, right, top, bottom: top + 24 })

describe('selection toolbar position', () => {
  it.each([
    // name, selection, window width, toolbar width, expected left, top, placement
    ['above, centred, when there is room', sel(300), 1400, 200, 350, 300 - 10 - 48, 'top'],
    ['exactly 58 px below the editor top still fits above', sel(158), 1400, 200, 350, 100, 'top'],
    ['below when closer than 58 px to the editor top', sel(157), 1400, 200, 350, 157 + 24 + 10, 'bottom'],
    ['below when the selection starts above the visible text area', sel(40), 1400, 200, 350, 40 + 24 + 10, 'bottom'],
    ['kept 24 px inside the left edge', sel(300, 0, 40), 1400, 200, 24, 242, 'top'],
    ['kept 24 px inside the right edge', sel(300, 1360, 1400), 1400, 200, 1400 - 24 - 200, 242, 'top'],
    ['centred in the window when narrower than toolbar and margins', sel(300, 10, 50), 240, 200, 20, 242, 'top'],
    ['exactly toolbar plus margins wide: clamped, not centred', sel(300, 0, 10), 248, 200, 24, 242, 'top'],
  ])('%s', (_name, selection, windowWidth, width, left, top, placement) => {
    expect(bubblePosition(selection, 100, windowWidth, width)).toEqual({ left, top, placement })
  })
})
