// The one-click layout cleanup ("排版"): one paragraph per line, no empty paragraphs, tidy
// spacing, and a two no-break-space indent in front of every paragraph. Headings, lists, quotes,
// rules and the marks on the text (bold, italic, links…) stay as they are: only the text of each
// block is tidied. Code blocks are left alone (their spacing is their meaning).
import type { EditorState, Transaction } from '@tiptap/pm/state'
import { Fragment, type Mark, type Node as PmNode, type Schema } from '@tiptap/pm/model'

const INDENT = '\u00a0\u00a0'
const CLOSERS = new Set([...'，。！？；：、)】》"\''])
const OPENERS = new Set([...'（【《"\''])
const isWide = (ch: string | undefined) => ch !== undefined && ch.charCodeAt(0) > 0xff
const INDENTED = /^[\u00a0\u3000\t ]/

/** Whether a line holds nothing but white space, no-break spaces and ideographic spaces. */
export function isBlankLine(line: string): boolean {
  return line.replace(/[\s\u00a0\u3000]/g, '') === ''
}

/**
 * Which characters of a line stay, and as what: ideographic spaces and tabs become spaces, runs of
 * spaces become one, spaces before closing and after opening punctuation go, and so do spaces
 * between two characters outside Latin-1 (CJK text). Each kept character names its source index,
 * so that marks on the text can follow it.
 */
export function normalizedChars(line: string): Array<{ at: number; ch: string }> {
  const chars: Array<{ at: number; ch: string }> = []
  for (let i = 0; i < line.length; i += 1) {
    let ch = line[i]!
    if (ch === '\r') {
      if (line[i + 1] === '\n') continue
      ch = '\n'
    }
    if (ch === '\u3000' || ch === '\t') ch = ' '
    if (ch === ' ' && chars.length && chars[chars.length - 1]!.ch === ' ') continue
    chars.push({ at: i, ch })
  }
  return chars.filter((c, k) => {
    if (c.ch !== ' ') return true
    const before = chars[k - 1]?.ch
    const after = chars[k + 1]?.ch
    if (after !== undefined && CLOSERS.has(after)) return false
    if (before !== undefined && OPENERS.has(before)) return false
    return !(isWide(before) && isWide(after))
  })
}

/** The normalised text of one paragraph, without its indent. */
export function normalizeLine(line: string): string {
  return normalizedChars(line)
    .map((c) => c.ch)
    .join('')
}

/** One paragraph after cleanup: indented unless it already started with a space of some kind. */
export function layoutLine(line: string): string {
  const body = normalizeLine(line)
  return INDENTED.test(line) ? body : INDENT + body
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

// ---- the document ------------------------------------------------------------------------------

/** One inline piece: a character of text with its marks, or an inline node kept whole. */
type Unit = { ch: string; marks: readonly Mark[] } | { node: PmNode }
const LEAF = '\ufffc' // stands for an inline node in the text that the rules read

function unitsOf(block: PmNode): Unit[] {
  const units: Unit[] = []
  block.forEach((child) => {
    if (child.isText) for (const ch of child.text!) units.push({ ch, marks: child.marks })
    else units.push({ node: child })
  })
  return units
}

const textOf = (units: readonly Unit[]) => units.map((u) => ('ch' in u ? u.ch : LEAF)).join('')

/** Paragraph lines: split at every hard break and every line end inside the text. */
function splitLines(units: readonly Unit[]): Unit[][] {
  const lines: Unit[][] = [[]]
  for (let i = 0; i < units.length; i += 1) {
    const u = units[i]!
    const isBreak = 'node' in u ? u.node.type.name === 'hardBreak' : u.ch === '\n' || u.ch === '\r'
    if (!isBreak) {
      lines[lines.length - 1]!.push(u)
      continue
    }
    const next = units[i + 1]
    if ('ch' in u && u.ch === '\r' && next && 'ch' in next && next.ch === '\n') i += 1
    lines.push([])
  }
  return lines
}

function inlineContent(schema: Schema, units: readonly Unit[], indent: boolean): PmNode[] {
  const text = textOf(units)
  const nodes: PmNode[] = []
  let run = ''
  let runMarks: readonly Mark[] = []
  const flush = () => {
    if (run) nodes.push(schema.text(run, runMarks as Mark[]))
    run = ''
  }
  if (indent) {
    run = INDENT
    runMarks = []
  }
  for (const { at, ch } of normalizedChars(text)) {
    const u = units[at]!
    if ('node' in u) {
      flush()
      nodes.push(u.node)
      continue
    }
    if (run && !sameMarks(runMarks, u.marks)) flush()
    if (!run) runMarks = u.marks
    run += ch
  }
  flush()
  return nodes
}

function sameMarks(a: readonly Mark[], b: readonly Mark[]): boolean {
  return a.length === b.length && a.every((m, i) => m.eq(b[i]!))
}

/** The block after cleanup: none (an empty paragraph), one, or several (a split paragraph). */
function layoutNode(schema: Schema, node: PmNode): PmNode[] {
  const type = node.type.name
  if (type === 'paragraph') {
    const out: PmNode[] = []
    for (const line of splitLines(unitsOf(node))) {
      const text = textOf(line)
      if (isBlankLine(text)) continue
      out.push(node.type.create(node.attrs, inlineContent(schema, line, !INDENTED.test(text)), node.marks))
    }
    return out
  }
  if (type === 'codeBlock' || node.isLeaf || node.isAtom) return [node]
  if (node.isTextblock) return [node.type.create(node.attrs, inlineContent(schema, unitsOf(node), false), node.marks)]
  // A container (quote, list, list item): its blocks are cleaned; emptied, it goes too.
  const children: PmNode[] = []
  node.forEach((child) => children.push(...layoutNode(schema, child)))
  if (!children.length) return []
  const content = Fragment.fromArray(children)
  if (node.type.validContent(content)) return [node.type.create(node.attrs, content, node.marks)]
  const filled = node.type.createAndFill(node.attrs, content, node.marks)
  return [filled ?? node]
}

/** The layout cleanup of a whole document as one transaction (undone as one step). */
export function layoutTransaction(state: EditorState): Transaction {
  const schema = state.schema
  const blocks: PmNode[] = []
  state.doc.forEach((block) => blocks.push(...layoutNode(schema, block)))
  if (!blocks.length) blocks.push(schema.nodes.paragraph!.create())
  return state.tr.replaceWith(0, state.doc.content.size, blocks)
}
