import { describe, expect, it } from 'vitest'
import { clampPanel, exitTip, groupDigits, progressColor, typingRate } from './planText'

describe('plan texts', () => {
  it.each([
    [0, '0'],
    [999, '999'],
    [1000, '1,000'],
    [1234567, '1,234,567'],
  ])('groups %i as %s', (n, text) => {
    expect(groupDigits(n)).toBe(text)
  })

  it.each([
    [0, 0, '还没有设置今日计划，设定目标更有动力哦。'],
    [3000, 0, '今日计划已完成，太棒了！'],
    [3000, 1250, '距离目标还差 1250 字，继续冲刺吧！'],
  ])('target %i with %i remaining says %s', (target, remaining, tip) => {
    expect(exitTip(target, remaining)).toBe(tip)
  })

  it('rates characters per hour of writing, 0 without writing time', () => {
    expect(typingRate(500, 1800)).toBe(1000)
    expect(typingRate(500, 0)).toBe(0)
  })

  it('colours the gauge by progress', () => {
    expect(progressColor(100)).toContain('success')
    expect(progressColor(60)).toContain('primary')
    expect(progressColor(59)).toContain('warning')
  })

  it.each([
    [{ x: -50, y: -50 }, 1440, 900, { x: 12, y: 12 }],
    [{ x: 5000, y: 5000 }, 1440, 900, { x: 1120, y: 540 }],
    [{ x: 200, y: 300 }, 1440, 900, { x: 200, y: 300 }],
    // A window smaller than the panel keeps it at the top left.
    [{ x: 200, y: 300 }, 300, 300, { x: 12, y: 12 }],
  ])('keeps %o inside a %ix%i window', (pos, w, h, expected) => {
    expect(clampPanel(pos.x, pos.y, w, h)).toEqual(expected)
  })
})
