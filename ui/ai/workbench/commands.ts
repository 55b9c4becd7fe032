// Local rewrite commands: which part of the text an instruction works on, and how its answer is
// put back.
import { cleanStreamText } from './text'

export type CommandScope = 'selection' | 'paragraph' | 'insert_after_caret'

export interface ScopeRange {
  scope: CommandScope
  start: number
  end: number
}

const EMPTY_LINE = /\n[ \t\u3000]*\n/g

/** The selection, else the paragraph around the cursor (between empty lines), else the cursor. */
export function findScope(text: string, selStart: number, selEnd: number): ScopeRange {
  if (selEnd > selStart) return { scope: 'selection', start: selStart, end: selEnd }
  let start = 0
  let end = text.length
  for (const m of text.matchAll(EMPTY_LINE)) {
    const a = m.index ?? 0
    const b = a + m[0].length
    if (b <= selStart) start = b
    else if (a >= selStart) {
      end = a
      break
    } else {
      // The cursor sits inside the empty line itself.
      return { scope: 'insert_after_caret', start: selStart, end: selStart }
    }
  }
  if (text.slice(start, end).trim()) return { scope: 'paragraph', start, end }
  return { scope: 'insert_after_caret', start: selStart, end: selStart }
}

/** The text around a range that goes with the instruction. */
export function cursorContext(text: string, range: ScopeRange): string {
  return text.slice(Math.max(0, range.start - 220), Math.min(text.length, range.end + 220))
}

/** The text with the answer put in, and where the cursor goes (the end of the new text). */
export function applyCommand(text: string, range: ScopeRange, answer: string): { text: string; cursor: number } {
  const fresh = cleanStreamText(answer)
  if (range.scope === 'insert_after_caret') {
    const before = text.slice(0, range.start)
    const after = text.slice(range.start)
    const gap = before && !before.endsWith('\n') ? '\n\n' : ''
    const head = before + gap + fresh
    const rest = after.replace(/^\s+/, '')
    return { text: rest ? `${head}\n\n${rest}` : head, cursor: head.length }
  }
  const head = text.slice(0, range.start) + fresh
  return { text: head + text.slice(range.end), cursor: head.length }
}
