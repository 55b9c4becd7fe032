// The tools of the writing page's right-hand rail, in their order, and the widths they ask for.

export const RIGHT_TOOLS = [
  { id: 'magic', label: '妙笔' },
  { id: 'preview', label: '预览' },
  { id: 'outline', label: '大纲' },
  { id: 'character', label: '角色' },
  { id: 'settings', label: '设定' },
  { id: 'timeline', label: '时间线' },
  { id: 'storyline', label: '故事线' },
  { id: 'inspiration', label: '灵感' },
] as const

export type RightToolId = (typeof RIGHT_TOOLS)[number]['id']

export const RAIL_WIDTH = 48

export function isRightTool(id: unknown): id is RightToolId {
  return typeof id === 'string' && RIGHT_TOOLS.some((t) => t.id === id)
}

export function rightToolLabel(id: string): string {
  return RIGHT_TOOLS.find((t) => t.id === id)?.label ?? ''
}

/** The panel width a tool needs at least: 520 for the preview, 560 for timeline and storyline. */
export function widthForTool(id: string, width: number): number {
  if (id === 'preview') return Math.max(width, 520)
  if (id === 'timeline' || id === 'storyline') return Math.max(width, 560)
  return width
}

/** Panel widths pass through this: 360..800, a non-number becomes 384 first. */
export function clampRightPanelWidth(value: unknown): number {
  const n = typeof value === 'number' && Number.isFinite(value) ? value : 384
  return Math.min(800, Math.max(360, n))
}

/** The resize handle's rule: start width + (start x − current x), clamped. */
export function resizedWidth(startWidth: number, startX: number, currentX: number): number {
  return clampRightPanelWidth(startWidth + (startX - currentX))
}

/** The floating dialog's first size: 1180 × 760 at most, 48 pixels inside the window, at least 720 × 520. */
export function floatingSize(innerWidth: number, innerHeight: number, titleBar = 40): { width: number; height: number } {
  return {
    width: Math.max(720, Math.min(1180, innerWidth - 48)),
    height: Math.max(520, Math.min(760, innerHeight - titleBar - 48)),
  }
}

/** The phone frame of the mobile preview: (w + 18) × round(w × 812 / 375 + 18). */
export function phoneShell(width: number): { width: number; height: number } {
  return { width: width + 18, height: Math.round((width * 812) / 375 + 18) }
}

export function clampPreviewWidth(value: unknown): number {
  const n = typeof value === 'number' && Number.isFinite(value) ? value : 375
  return Math.min(430, Math.max(320, n))
}
