import { describe, expect, it } from 'vitest'
import { covers, renderedRanges, visibleChildren, windowRule } from './renderWindow'

describe('render window ranges', () => {
  it.each([
    ['view in the middle, caret inside it', 1000, [400, 420], [410, 410], 50, [[0, 0], [350, 470], [999, 999]]],
    ['caret far below the view keeps its own range', 1000, [100, 110], [800, 800], 20, [[0, 0], [80, 130], [799, 801], [999, 999]]],
    ['a selection over the whole body keeps everything', 1000, [100, 110], [0, 1000], 20, [[0, 999]]],
    ['view at the top merges with the first block', 1000, [0, 10], [5, 5], 20, [[0, 30], [999, 999]]],
    ['view at the end merges with the last block', 1000, [990, 999], [995, 995], 20, [[0, 0], [970, 999]]],
    ['a selection made backwards', 1000, [500, 510], [700, 650], 10, [[0, 0], [490, 520], [649, 701], [999, 999]]],
  ])('%s', (_name, count, [vf, vt], [sf, st], margin, expected) => {
    const ranges = renderedRanges(count, { from: vf, to: vt }, { from: sf, to: st }, margin)
    expect(ranges.map((r) => [r.from, r.to])).toEqual(expected)
  })

  it('covers a range only when one kept range holds all of it', () => {
    const ranges = [{ from: 0, to: 0 }, { from: 10, to: 20 }, { from: 30, to: 40 }]
    expect(covers(ranges, { from: 12, to: 20 })).toBe(true)
    expect(covers(ranges, { from: 18, to: 31 })).toBe(false)
    expect(covers(ranges, { from: 41, to: 41 })).toBe(false)
  })
})

describe('render window rule', () => {
  it('skips the children outside the kept ranges, counted from 1', () => {
    const rule = windowRule('[data-render-window="7"]', [{ from: 0, to: 0 }, { from: 350, to: 470 }, { from: 999, to: 999 }], 1000)
    expect(rule).toBe(
      '[data-render-window="7"] > :not(:nth-child(n+1):nth-child(-n+1), :nth-child(n+351):nth-child(-n+471), :nth-child(n+1000):nth-child(-n+1000)) { content-visibility: hidden !important; }',
    )
  })

  it('is empty when everything is kept', () => {
    expect(windowRule('[x]', [{ from: 0, to: 9 }], 10)).toBe('')
    expect(windowRule('[x]', [], 0)).toBe('')
  })

  it('hides exactly the far children in a real style engine', () => {
    document.body.innerHTML = `<div id="body" data-render-window="t">${'<p>x</p>'.repeat(10)}</div>`
    const style = document.createElement('style')
    style.textContent = windowRule('[data-render-window="t"]', [{ from: 0, to: 0 }, { from: 4, to: 6 }, { from: 9, to: 9 }], 10)
    document.head.appendChild(style)
    const hidden = [...document.querySelectorAll('#body > p')].map((p) => getComputedStyle(p).getPropertyValue('content-visibility') === 'hidden')
    style.remove()
    expect(hidden).toEqual([false, true, true, true, false, false, false, true, true, false])
  })
})

describe('visible children', () => {
  function stacked(heights: number[]) {
    const parent = document.createElement('div')
    let y = 0
    for (const h of heights) {
      const child = document.createElement('p')
      const top = y
      child.getBoundingClientRect = () => ({ top, bottom: top + h, left: 0, right: 100, width: 100, height: h, x: 0, y: top, toJSON: () => ({}) })
      parent.appendChild(child)
      y += h + 10
    }
    return parent
  }

  it.each([
    ['a band inside the stack', [50, 50, 50, 50, 50, 50], 70, 190, [1, 3]],
    ['a band over the gap between two children starts at the next one', [50, 50, 50], 55, 80, [1, 1]],
    ['a band above everything keeps the first child', [50, 50], -100, -50, [0, 0]],
    ['a band below everything keeps the last child', [50, 50], 500, 900, [1, 1]],
    ['one child', [300], 0, 900, [0, 0]],
  ])('%s', (_name, heights, top, bottom, expected) => {
    const range = visibleChildren(stacked(heights), top, bottom)
    expect(range && [range.from, range.to]).toEqual(expected)
  })

  it('is null without children', () => {
    expect(visibleChildren(document.createElement('div'), 0, 100)).toBeNull()
  })
})
