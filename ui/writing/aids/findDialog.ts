// Where the find dialog opens and what its counter says.

export const FIND_DIALOG_WIDTH = 360
/** Width the opening position is worked out for. */
const PLACEMENT_WIDTH = 340
const EDGE = 10

export interface Rect {
  left: number
  top: number
  width: number
  height: number
}

/**
 * Centred under the toolbar button and kept 10 pixels inside the window; without the button,
 * 420 pixels from the right edge and 100 from the top.
 */
export function findDialogPlacement(button: Rect | null, windowWidth: number): { left: number; top: number } {
  if (!button) return { left: Math.max(EDGE, windowWidth - 420), top: 100 }
  const centred = button.left + button.width / 2 - PLACEMENT_WIDTH / 2
  const left = Math.max(EDGE, Math.min(centred, windowWidth - PLACEMENT_WIDTH - EDGE))
  return { left, top: button.top + button.height + 8 }
}

export function findCounter(index: number, count: number): string {
  return count > 0 ? `${Math.min(index, count - 1) + 1}/${count}` : '0/0'
}
