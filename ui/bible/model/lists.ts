// The list models of the character, setting and outline panels: folders with their items, the
// built-in folders, restoring the selection after a load, and drag and drop with the renumbering
// it sends to the service.
import type { BibleCharacter, BibleGroup, OutlineNode, WorldSetting, WorldSettingGroupNode } from '@/core/api/types'

export const UNGROUPED_KEY = 'virtual-ungrouped'
export const DEFAULT_FOLDER_KEY = 'virtual-default'

export interface ListItem<T> {
  key: string
  id: number
  name: string
  data: T
}

export interface ListFolder<T> {
  key: string
  /** The group or folder id; null for a built-in folder. */
  id: number | null
  title: string
  virtual: boolean
  items: ListItem<T>[]
}

const itemKey = (id: number) => `item-${id}`
const folderKey = (id: number) => `folder-${id}`

/** One folder per group in the service's order, then "未分组" with every character without a known group. */
export function characterFolders(groups: BibleGroup[], characters: BibleCharacter[]): ListFolder<BibleCharacter>[] {
  const folders: ListFolder<BibleCharacter>[] = groups.map((g) => ({ key: folderKey(g.id), id: g.id, title: g.title, virtual: false, items: [] }))
  const byId = new Map(folders.map((f) => [f.id, f]))
  const ungrouped: ListFolder<BibleCharacter> = { key: UNGROUPED_KEY, id: null, title: '未分组', virtual: true, items: [] }
  for (const c of characters) {
    const folder = (c.groupId !== null && c.groupId !== undefined && byId.get(c.groupId)) || ungrouped
    folder.items.push({ key: itemKey(c.id), id: c.id, name: c.name || '未命名角色', data: c })
  }
  if (ungrouped.items.length || !folders.length) folders.push(ungrouped)
  return folders
}

/** The settings tree as folders; the service's built-in group becomes "virtual-ungrouped". */
export function settingFolders(tree: WorldSettingGroupNode[]): ListFolder<WorldSetting>[] {
  return tree.map((g) => {
    const virtual = !!g.isVirtual || g.id === null
    return {
      key: virtual ? UNGROUPED_KEY : folderKey(g.id as number),
      id: virtual ? null : (g.id as number),
      title: g.title,
      virtual,
      items: (g.children ?? []).map((s) => ({ key: itemKey(s.id), id: s.id, name: s.name || '未命名设定', data: s })),
    }
  })
}

/**
 * Outline folders: every folder anywhere in the tree, brought to the top level in breadth-first
 * order, each with its direct outline children; outlines at the top level go into the built-in
 * first folder "默认分类". Outlines nested under another outline are not shown.
 */
export function outlineFolders(tree: OutlineNode[]): ListFolder<OutlineNode>[] {
  const builtIn: ListFolder<OutlineNode> = { key: DEFAULT_FOLDER_KEY, id: null, title: '默认分类', virtual: true, items: [] }
  const folders: ListFolder<OutlineNode>[] = []
  const toItem = (n: OutlineNode): ListItem<OutlineNode> => ({ key: itemKey(n.id), id: n.id, name: n.title || '未命名大纲', data: n })
  for (const n of tree) if (n.nodeType !== 0) builtIn.items.push(toItem(n))
  const queue = tree.filter((n) => n.nodeType === 0)
  while (queue.length) {
    const f = queue.shift()!
    const children = f.children ?? []
    folders.push({ key: folderKey(f.id), id: f.id, title: f.title, virtual: false, items: children.filter((c) => c.nodeType !== 0).map(toItem) })
    queue.push(...children.filter((c) => c.nodeType === 0))
  }
  return [builtIn, ...folders]
}

export function findItem<T>(folders: ListFolder<T>[], id: number | null): { folder: ListFolder<T>; item: ListItem<T> } | null {
  if (id === null) return null
  for (const folder of folders) {
    const item = folder.items.find((i) => i.id === id)
    if (item) return { folder, item }
  }
  return null
}

/** The same item if it still exists, else the first item of the first non-empty folder, else none. */
export function restoreSelection<T>(folders: ListFolder<T>[], previous: number | null): number | null {
  if (findItem(folders, previous)) return previous
  for (const folder of folders) if (folder.items.length) return folder.items[0].id
  return null
}

/** A folder dropped on a folder takes its place; every real folder is renumbered from 1. */
export function moveFolder<T>(folders: ListFolder<T>[], fromKey: string, toKey: string): { folders: ListFolder<T>[]; updates: { id: number; sortNo: number }[] } | null {
  const from = folders.findIndex((f) => f.key === fromKey)
  const to = folders.findIndex((f) => f.key === toKey)
  if (from < 0 || to < 0 || from === to) return null
  const next = folders.slice()
  const [moved] = next.splice(from, 1)
  next.splice(to, 0, moved)
  const updates = next.flatMap((f, i) => (f.virtual || f.id === null ? [] : [{ id: f.id, sortNo: i + 1 }]))
  return { folders: next, updates }
}

export interface ItemMove<T> {
  folders: ListFolder<T>[]
  /** The target folder's id (null for a built-in folder). */
  targetId: number | null
  targetKey: string
  /** Every item of the target folder with its new position, the moved one included. */
  renumber: { id: number; sortNo: number }[]
}

/**
 * An item dropped on an item moves into that item's folder at its position; dropped on a folder it
 * goes to the end. The target folder is renumbered from 1; the source folder is left as it was.
 */
export function moveItem<T>(folders: ListFolder<T>[], itemId: number, target: { folderKey: string; beforeItemId?: number | null }): ItemMove<T> | null {
  const found = findItem(folders, itemId)
  if (!found) return null
  if (target.beforeItemId === itemId) return null
  const next = folders.map((f) => ({ ...f, items: f.items.slice() }))
  const source = next.find((f) => f.key === found.folder.key)!
  const dest = next.find((f) => f.key === target.folderKey)
  if (!dest) return null
  source.items.splice(source.items.findIndex((i) => i.id === itemId), 1)
  let at = dest.items.length
  if (target.beforeItemId !== undefined && target.beforeItemId !== null) {
    const idx = dest.items.findIndex((i) => i.id === target.beforeItemId)
    if (idx >= 0) at = idx
  }
  dest.items.splice(at, 0, found.item)
  return { folders: next, targetId: dest.id, targetKey: dest.key, renumber: dest.items.map((i, n) => ({ id: i.id, sortNo: n + 1 })) }
}
