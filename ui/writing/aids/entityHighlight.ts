// Names of the book's characters and settings marked in the chapter text, with the items behind
// each name for the detail card. Names are grouped by their trimmed text; longer names are tried
// first, so that a longer name wins over a shorter name it contains.
import { PluginKey } from '@tiptap/pm/state'
import { Extension } from '@tiptap/core'
import type { Node as PmNode } from '@tiptap/pm/model'
import type { BibleCharacter, WorldSettingGroupNode } from '@/core/api/types'
import { roleLabel, settingTypeLabel } from '@/core/bibleLabels'
import { blockMarksPlugin, eachText, type BlockMatch, type BlockMatcher } from './blockMarks'

export interface EntityItem {
  id: number
  kind: 'character' | 'setting'
  name: string
  label: string
  summary: string
}

export interface EntityGroup {
  name: string
  items: EntityItem[]
  kind: 'character' | 'setting'
}

export const DISMISSED_KEY = 'mz-writing-entity-highlight-dismissed'
export const ENTITY_CLASS = 'mz-entity'

const collator = new Intl.Collator('zh-CN')

function tidySummary(text: string): string {
  const t = text.replace(/\s+/g, ' ').trim()
  return t.length > 120 ? `${t.slice(0, 120)}...` : t
}

function htmlText(html: string): string {
  if (!html) return ''
  const doc = new DOMParser().parseFromString(html, 'text/html')
  return doc.body.textContent ?? ''
}

/** The highlight items of a book from its characters and its settings tree; blank names are dropped. */
export function entityItems(characters: BibleCharacter[], tree: WorldSettingGroupNode[]): EntityItem[] {
  const out: EntityItem[] = []
  for (const c of characters) {
    if (!c.name?.trim()) continue
    const parts = [
      ['外貌：', c.appearance],
      ['性格：', c.personality],
      ['背景：', c.background],
      ['能力：', c.ability],
    ]
      .filter(([, v]) => v && String(v).trim())
      .map(([k, v]) => `${k}${v}`)
    out.push({ id: c.id, kind: 'character', name: c.name, label: roleLabel(c.role), summary: tidySummary(parts.join('；')) })
  }
  for (const g of tree) {
    for (const s of g.children ?? []) {
      if (!s.name?.trim()) continue
      out.push({ id: s.id, kind: 'setting', name: s.name, label: settingTypeLabel(s.type), summary: tidySummary(htmlText(s.detail)) })
    }
  }
  return out
}

/** Groups by trimmed name, longest name first (then Chinese collation); characters before settings inside a group. */
export function entityGroups(items: EntityItem[], dismissed: string[] = []): EntityGroup[] {
  const skip = new Set(dismissed.map((d) => d.trim()))
  const map = new Map<string, EntityItem[]>()
  for (const item of items) {
    const name = item.name.trim()
    if (!name || skip.has(name)) continue
    const list = map.get(name) ?? []
    list.push(item)
    map.set(name, list)
  }
  const groups = Array.from(map, ([name, list]) => {
    list.sort((a, b) => (a.kind === b.kind ? collator.compare(String(a.id), String(b.id)) : a.kind === 'character' ? -1 : 1))
    return { name, items: list, kind: list.some((i) => i.kind === 'character') ? ('character' as const) : ('setting' as const) }
  })
  groups.sort((a, b) => b.name.length - a.name.length || collator.compare(a.name, b.name))
  return groups
}

const escapeRe = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')

/** One pattern for every name, longest first: a longer name wins over a shorter one inside it. */
export class EntityMatcher implements BlockMatcher {
  private re: RegExp | null
  private byName = new Map<string, EntityGroup>()

  constructor(readonly groups: EntityGroup[]) {
    for (const g of groups) this.byName.set(g.name, g)
    this.re = groups.length ? new RegExp(groups.map((g) => escapeRe(g.name)).join('|'), 'g') : null
  }

  group(name: string): EntityGroup | undefined {
    return this.byName.get(name)
  }

  match(block: PmNode): BlockMatch[] {
    const re = this.re
    if (!re) return []
    const out: BlockMatch[] = []
    eachText(block, (text, offset) => {
      re.lastIndex = 0
      for (let m = re.exec(text); m; m = re.exec(text)) {
        const g = this.byName.get(m[0])!
        out.push({
          from: offset + m.index,
          to: offset + m.index + m[0].length,
          attrs: { class: `${ENTITY_CLASS} ${ENTITY_CLASS}-${g.kind}`, 'data-entity': m[0] },
        })
      }
    })
    return out
  }
}

export const entityHighlightKey = new PluginKey('entityHighlight')

/** The editor extension; its marks are set with `tr.setMeta(entityHighlightKey, matcher | null)`. */
export const EntityHighlight = Extension.create({
  name: 'entityHighlight',
  // After the render window among the editor's plugins (lower priority comes later), so that its
  // state of the same transaction is there to read: the marks follow the laid-out blocks.
  priority: 50,
  addProseMirrorPlugins() {
    return [blockMarksPlugin(entityHighlightKey)]
  },
})

/** Dismissed names per book id (or "global"); anything malformed reads as empty. */
export function readDismissed(storage: Storage = localStorage): Record<string, string[]> {
  try {
    const raw = JSON.parse(storage.getItem(DISMISSED_KEY) ?? '{}') as unknown
    if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return {}
    const out: Record<string, string[]> = {}
    for (const [book, list] of Object.entries(raw as Record<string, unknown>)) {
      if (!Array.isArray(list)) continue
      const names = list.filter((n): n is string => typeof n === 'string').map((n) => n.trim()).filter(Boolean)
      if (names.length) out[book] = names
    }
    return out
  } catch {
    return {}
  }
}

export function writeDismissed(value: Record<string, string[]>, storage: Storage = localStorage): void {
  try {
    storage.setItem(DISMISSED_KEY, JSON.stringify(value))
  } catch (error) {
    console.warn('[highlight] dismissed names not kept', error)
  }
}

export const bookKey = (bookId: string | number | null | undefined) => (bookId === null || bookId === undefined || bookId === '' ? 'global' : String(bookId))
