import { describe, expect, it } from 'vitest'
import { clampPreviewWidth, clampRightPanelWidth, floatingSize, isRightTool, phoneShell, resizedWidth, RIGHT_TOOLS, widthForTool } from './rightPanel'

describe('right panel', () => {
  it('lists the tools in their order', () => {
    expect(RIGHT_TOOLS.map((t) => t.label)).toEqual(['妙笔', '预览', '大纲', '角色', '设定', '时间线', '故事线', '灵感'])
    expect(isRightTool('character')).toBe(true)
    expect(isRightTool('nope')).toBe(false)
    expect(isRightTool(3)).toBe(false)
  })

  it.each([
    ['timeline', 400, 560],
    ['storyline', 700, 700],
    ['preview', 400, 520],
    ['character', 400, 400],
  ])('opening %s at %i gives %i', (tool, width, expected) => {
    expect(widthForTool(tool, width)).toBe(expected)
  })

  it.each([
    [undefined, 384], ['500', 384], [NaN, 384], [100, 360], [900, 800], [512, 512],
  ])('width %j clamps to %i', (v, w) => {
    expect(clampRightPanelWidth(v)).toBe(w)
  })

  it('drags leftwards wider, within the bounds', () => {
    expect(resizedWidth(400, 1000, 900)).toBe(500)
    expect(resizedWidth(400, 1000, 1200)).toBe(360)
    expect(resizedWidth(700, 1000, 500)).toBe(800)
  })

  it('sizes the floating dialog and the phone', () => {
    expect(floatingSize(1440, 900)).toEqual({ width: 1180, height: 760 })
    expect(floatingSize(1024, 700)).toEqual({ width: 976, height: 612 })
    expect(floatingSize(600, 400)).toEqual({ width: 720, height: 520 })
    expect(phoneShell(375)).toEqual({ width: 393, height: 830 })
    expect(clampPreviewWidth('x')).toBe(375)
    expect(clampPreviewWidth(500)).toBe(430)
  })
})
