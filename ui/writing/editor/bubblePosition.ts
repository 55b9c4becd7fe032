// Where the selection toolbar goes: above the selection, or below it when there is no room
// between the selection and the top of the editor, centred on it and kept inside the window.

export const BUBBLE_HEIGHT = 48
export const BUBBLE_GAP = 10
/** The toolbar and its gap: a selection closer than this to the editor's top gets it below. */
export const BUBBLE_ROOM_ABOVE = BUBBLE_HEIGHT + BUBBLE_GAP
export const BUBBLE_WINDOW_MARGIN = 24

export interface BoxEdges {
  left: number
  right: number
  top: number
  bottom: number
}

export interface BubblePlacement {
  left: number
  top: number
  placement: 'top' | 'bottom'
}

/**
 * `selection` in window coordinates; `editorTop` is the top of the editor's visible text area;
 * `windowWidth` the window's inner width; `width` the toolbar's own width.
 */
export function bubblePosition(selection: BoxEdges, editorTop: number, windowWidth: number, width: number): BubblePlacement {
  const below = selection.top - editorTop < BUBBLE_ROOM_ABOVE
  const top = below ? selection.bottom + BUBBLE_GAP : selection.top - BUBBLE_GAP - BUBBLE_HEIGHT
  const centre = (selection.left + selection.right) / 2
  let left: number
  if (windowWidth - 2 * BUBBLE_WINDOW_MARGIN < width) {
    left = (windowWidth - width) / 2
  } else {
    left = Math.min(Math.max(centre - width / 2, BUBBLE_WINDOW_MARGIN), windowWidth - BUBBLE_WINDOW_MARGIN - width)
  }
  return { left: Math.round(left), top: Math.round(top), placement: below ? 'bottom' : 'top' }
}

/**
 * Transactions that select text for find and replace carry this meta (true): such selections
 * do not bring up the selection toolbar.
 */
export const FIND_SELECTION_META = 'mzFindSelection'
