// The plot panels' rules that do not need a page: reading AI answers that are not clean JSON, the
// timeline's order, the storyline canvas's geometry (grid for new nodes, automatic layout, curves,
// minimap) and the grouping of bindings.
import type { PlotBinding, StorylineNode, NodeRelation, TimelineEvent, VolumeNode } from '@/core/api/types'

// ---- AI answers ----

type Obj = Record<string, unknown>

/** The objects at depth one of the array that starts at `open` (a "["), each kept when it parses. */
function objectsFrom(text: string, open: number): Obj[] {
  const out: Obj[] = []
  let depth = 0
  let start = -1
  let inString = false
  for (let i = open + 1; i < text.length; i++) {
    const ch = text[i]
    if (inString) {
      if (ch === '\\') i++
      else if (ch === '"') inString = false
      continue
    }
    if (ch === '"') inString = true
    else if (ch === '{' || ch === '[') {
      if (depth === 0 && ch === '{') start = i
      depth++
    } else if (ch === '}' || ch === ']') {
      if (depth === 0 && ch === ']') break
      depth--
      if (depth === 0 && ch === '}' && start >= 0) {
        try {
          const v = JSON.parse(text.slice(start, i + 1))
          if (v && typeof v === 'object' && !Array.isArray(v)) out.push(v as Obj)
        } catch {
          /* a broken object is skipped */
        }
        start = -1
      }
    }
  }
  return out
}

function answerText(answer: unknown): string {
  if (typeof answer === 'string') return answer
  if (answer && typeof answer === 'object') {
    const o = answer as Obj
    if (typeof o.output === 'string') return o.output
    if (typeof o.text === 'string') return o.text
    return JSON.stringify(answer)
  }
  return ''
}

/**
 * Reads lists of objects under the expected keys from an AI answer: clean JSON, JSON in a fence
 * (with prose around it), a bare array (taken for the first key), or JSON cut off or broken after
 * some complete objects. Throws when nothing can be read.
 */
export function readAiLists(answer: unknown, keys: string[]): Record<string, Obj[]> {
  let text = answerText(answer).trim()
  const fence = /```(?:json)?\s*\n?([\s\S]*?)(?:```|$)/i.exec(text)
  if (fence) text = fence[1].trim()
  const pick = (v: unknown): Record<string, Obj[]> | null => {
    const isObj = (x: unknown): x is Obj => !!x && typeof x === 'object' && !Array.isArray(x)
    if (Array.isArray(v)) return { [keys[0]]: v.filter(isObj) }
    if (!isObj(v)) return null
    const out: Record<string, Obj[]> = {}
    for (const k of keys) if (Array.isArray(v[k])) out[k] = (v[k] as unknown[]).filter(isObj)
    return Object.keys(out).length ? out : null
  }
  let failure: unknown = null
  try {
    const found = pick(JSON.parse(text))
    if (found) return found
  } catch (error) {
    failure = error
  }
  const out: Record<string, Obj[]> = {}
  for (const k of keys) {
    const at = text.indexOf(`"${k}"`)
    if (at < 0) continue
    const open = text.indexOf('[', at)
    if (open < 0) continue
    const list = objectsFrom(text, open)
    if (list.length) out[k] = list
  }
  if (!Object.keys(out).length && text.trimStart().startsWith('[')) {
    const list = objectsFrom(text, text.indexOf('['))
    if (list.length) out[keys[0]] = list
  }
  if (Object.keys(out).length) return out
  throw failure ?? new Error('AI 返回内容无法解析')
}

/** The first `max` characters (code points) of a value read as text. */
export function cut(v: unknown, max: number): string {
  const s = typeof v === 'string' ? v.trim() : typeof v === 'number' ? String(v) : ''
  return Array.from(s).slice(0, max).join('')
}

// ---- the timeline ----

export const sortEvents = (events: TimelineEvent[]) =>
  [...events].sort((a, b) => Number(a.timeOrder) - Number(b.timeOrder) || Number(a.id) - Number(b.id))

/**
 * Moves event `fromId` to the place of `toId` in the whole sorted list and numbers every event
 * 10, 20, 30, … in the new order; null when nothing moves.
 */
export function reorderEvents(sorted: TimelineEvent[], fromId: number, toId: number): { id: number; timeOrder: number }[] | null {
  if (fromId === toId) return null
  const from = sorted.findIndex((e) => e.id === fromId)
  const to = sorted.findIndex((e) => e.id === toId)
  if (from < 0 || to < 0) return null
  const list = [...sorted]
  const [moved] = list.splice(from, 1)
  list.splice(to, 0, moved)
  return list.map((e, i) => ({ id: e.id, timeOrder: (i + 1) * 10 }))
}

export const lineWord = (t: string | null | undefined) => (t === 'branch' ? '支线' : '主线')
export const timeText = (e: Pick<TimelineEvent, 'timeLabel' | 'timePoint'>, none = '未设置时间') => e.timeLabel || e.timePoint || none

// ---- chapters ----

export interface ChapterOption {
  id: number
  title: string
}

/** Every chapter of the volume tree in tree order; a chapter without a title reads "第{id}章". */
export function chapterOptions(tree: VolumeNode[] | null | undefined): ChapterOption[] {
  const out: ChapterOption[] = []
  for (const v of tree ?? []) for (const c of v.children ?? []) out.push({ id: Number(c.id), title: c.title || `第${c.id}章` })
  return out
}

// ---- the storyline canvas ----

export const NODE_TYPES: [string, string][] = [
  ['plot', '情节点'], ['character', '人物节点'], ['clue', '线索节点'], ['location', '地点节点'], ['organization', '组织节点'],
  ['goal', '目标节点'], ['ability', '能力节点'], ['turning', '转折节点'], ['custom', '自定义'],
]
export const nodeTypeWord = (t: string | null | undefined) => NODE_TYPES.find(([v]) => v === t)?.[1] ?? '情节点'
export const STATUS_WORDS: Record<string, string> = { active: '进行中', draft: '草稿', closed: '已完成' }
export const statusWord = (s: string | null | undefined) => STATUS_WORDS[s ?? ''] ?? '进行中'

export const MAX_TAGS = 12
/** Tags from the input: split at white space (no-break spaces too) and ASCII or full-width commas; at most 12. */
export function splitTags(text: string): string[] {
  return text
    .split(/[\s\u00a0\u3000,，]+/)
    .filter(Boolean)
    .slice(0, MAX_TAGS)
}

export interface Point {
  x: number
  y: number
}

/** Where the n-th new node goes (n counted from 0 = the book's first node). */
export function gridPosition(existing: number): Point {
  if (existing <= 0) return { x: 300, y: 80 }
  return { x: 160 + (existing % 3) * 260, y: 230 + Math.floor(existing / 3) * 170 }
}

export const MIN_POSITION = 20
/** A dragged node's place: the pointer's travel divided by the zoom, rounded, never below 20. */
export function dragTo(start: Point, dx: number, dy: number, zoom: number): Point {
  return {
    x: Math.max(MIN_POSITION, Math.round(start.x + dx / zoom)),
    y: Math.max(MIN_POSITION, Math.round(start.y + dy / zoom)),
  }
}

export function canvasSize(nodes: Pick<StorylineNode, 'positionX' | 'positionY'>[]): { width: number; height: number } {
  let w = 860
  let h = 560
  for (const n of nodes) {
    w = Math.max(w, Number(n.positionX) + 260)
    h = Math.max(h, Number(n.positionY) + 180)
  }
  return { width: w, height: h }
}

export function minimapPoint(p: Point, size: { width: number; height: number }): Point {
  const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v))
  return { x: clamp((p.x / size.width) * 112, 4, 108), y: clamp((p.y / size.height) * 76, 4, 72) }
}

/** The curve of a relation: from the source's right side to the target's left side. */
export function relationPath(from: Point, to: Point): string {
  const x1 = from.x + 170
  const y1 = from.y + 72
  const x2 = to.x + 12
  const y2 = to.y + 72
  const mx = (x1 + x2) / 2
  return `M ${x1} ${y1} C ${mx} ${y1}, ${mx} ${y2}, ${x2} ${y2}`
}

/** Automatic layout: depth first from the roots, leaves on rows, parents at their children's middle. */
export function autoLayout(nodes: Pick<StorylineNode, 'id'>[], relations: Pick<NodeRelation, 'fromNodeId' | 'toNodeId'>[]): Map<number, Point> {
  const out = new Map<number, Point>()
  if (!nodes.length) return out
  const ids = new Set(nodes.map((n) => String(n.id)))
  const edges = relations.filter((r) => ids.has(String(r.fromNodeId)) && ids.has(String(r.toNodeId)))
  const targets = new Set(edges.map((r) => String(r.toNodeId)))
  let roots = nodes.filter((n) => !targets.has(String(n.id)))
  if (!roots.length) roots = [nodes[0]]
  const children = (id: string) => edges.filter((r) => String(r.fromNodeId) === id).map((r) => String(r.toNodeId))
  const visited = new Set<string>()
  let row = 0
  const visit = (id: string, depth: number) => {
    if (visited.has(id)) return
    visited.add(id)
    const rowAtEntry = row
    const kids = children(id)
    const x = depth * 270 + 80
    if (!kids.length) {
      out.set(Number(id), { x, y: row * 160 + 80 })
      row++
      return
    }
    for (const k of kids) visit(k, depth + 1)
    const ys = kids.map((k) => out.get(Number(k))?.y ?? rowAtEntry * 160)
    out.set(Number(id), { x, y: Math.round(ys.reduce((a, b) => a + b, 0) / ys.length) })
  }
  for (const r of roots) visit(String(r.id), 0)
  nodes.forEach((n, i) => {
    if (!visited.has(String(n.id))) out.set(Number(n.id), { x: (i % 4) * 260 + 80, y: Math.floor(i / 4) * 160 + 80 })
  })
  return out
}

// ---- bindings ----

export interface BindingGroup {
  key: string
  bindings: PlotBinding[]
  chapterId: string | null
  anchorStart: number | null
  anchorEnd: number | null
  anchorText: string
  nodeId: string | null
  eventId: string | null
}

/** Bindings by chapter, start, end and anchor text; one without anchor text is a group of its own. */
export function bindingGroups(bindings: PlotBinding[]): BindingGroup[] {
  const groups = new Map<string, BindingGroup>()
  for (const b of bindings) {
    const key = b.anchorText ? JSON.stringify([b.chapterId, b.anchorStart, b.anchorEnd, b.anchorText]) : `#${b.id}`
    let g = groups.get(key)
    if (!g) {
      g = { key, bindings: [], chapterId: b.chapterId, anchorStart: b.anchorStart, anchorEnd: b.anchorEnd, anchorText: b.anchorText, nodeId: null, eventId: null }
      groups.set(key, g)
    }
    g.bindings.push(b)
    g.nodeId ??= b.storylineNodeId
    g.eventId ??= b.timelineEventId
  }
  return [...groups.values()]
}

/** Text lines the AI scenes read. */
export const timelineText = (events: TimelineEvent[]) => events.map((e) => `${timeText(e, '未设置')} | ${e.title} | ${e.summary}`).join('\n')
export const storylineText = (nodes: StorylineNode[]) => nodes.map((n) => `${n.title} | ${n.summary}`).join('\n')
