// The one-click layout cleanup ("排版"): one paragraph per line, no empty paragraphs, tidy
// spacing, and a two no-break-space indent in front of every paragraph.
import type { EditorState, Transaction } from '@tiptap/pm/state'

const INDENT = '\u00a0\u00a0'
const BEFORE_CLOSERS = /[ \t]+(?=[，。！？；：、)】》"'])/g
const AFTER_OPENERS = /([（【《"'])[ \t]+/g
// Spaces between two characters outside Latin-1 (CJK text) carry no meaning.
const BETWEEN_WIDE = /([^\u0000-\u00ff])[ \t]+(?=[^\u0000-\u00ff])/g // eslint-disable-line no-control-regex

/** Whether a line holds nothing but white space, no-break spaces and ideographic spaces. */
export function isBlankLine(line: string): boolean {
  return line.replace(/[\s\u00a0\u3000]/g, '') === ''
}

/** The normalised text of one paragraph, without its indent. */
export function normalizeLine(line: string): string {
  return line
    .replace(/\r\n?/g, '\n')
    .replace(/[\u3000\t]/g, ' ')
    .replace(/ {2,}/g, ' ')
    .replace(BEFORE_CLOSERS, '')
    .replace(AFTER_OPENERS, '$1')
    .replace(BETWEEN_WIDE, '$1')
}

/** One paragraph after cleanup: indented unless it already started with a space of some kind. */
export function layoutLine(line: string): string {
  const indented = /^[\u00a0\u3000\t ]/.test(line)
  const body = normalizeLine(line)
  return indented ? body : INDENT + body
}

/**
 * The cleaned paragraphs for a list of block texts, each block's line breaks already given
 * as line feeds (or carriage returns) inside its text.
 */
export function layoutBlocks(blocks: readonly string[]): string[] {
  const out: string[] = []
  for (const block of blocks) {
    for (const line of block.split(/\r\n|\r|\n/)) {
      if (isBlankLine(line)) continue
      out.push(layoutLine(line))
    }
  }
  return out
}

/** The layout cleanup of a whole document as one transaction (undone as one step). */
export function layoutTransaction(state: EditorState): Transaction {
  const blocks: string[] = []
  state.doc.forEach((block) =>
    blocks.push(block.textBetween(0, block.content.size, '\n', (leaf) => (leaf.type.name === 'hardBreak' ? '\n' : ''))),
  )
  const lines = layoutBlocks(blocks)
  const schema = state.schema
  const paragraphs = lines.length ? lines.map((line) => schema.nodes.paragraph.create(null, schema.text(line))) : [schema.nodes.paragraph.create()]
  return state.tr.replaceWith(0, state.doc.content.size, paragraphs)
}
