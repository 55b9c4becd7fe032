import { describe, expect, it } from 'vitest'
import { EditorState, Plugin, PluginKey, type Transaction } from '@tiptap/pm/state'
import { Fragment, Schema, Slice } from '@tiptap/pm/model'
import { history, undo } from '@tiptap/pm/history'
import { DecorationSet, EditorView } from '@tiptap/pm/view'
import type { BibleCharacter } from '@/core/api/types'
import { blockMarksPlugin, type BlockMatcher } from './blockMarks'
import { DISMISSED_KEY, EntityMatcher, entityGroups, entityHighlightKey, entityItems, readDismissed } from './entityHighlight'
import { SensitiveMatcher, sensitiveKey, sensitiveLabel, sensitiveTooltip } from './sensitiveWords'

const schema = new Schema({ nodes: { doc: { content: 'paragraph+' }, paragraph: { content: 'text*' }, text: {} } })
const doc = (...lines: string[]) => schema.node('doc', null, lines.map((l) => schema.node('paragraph', null, l ? [schema.text(l)] : [])))

function stateWith(matcher: BlockMatcher, key = entityHighlightKey, ...lines: string[]) {
  const plugin = blockMarksPlugin(key)
  const state = EditorState.create({ doc: doc(...lines), plugins: [plugin] })
  return state.apply(state.tr.setMeta(key, matcher))
}
const marked = (state: EditorState, key = entityHighlightKey) => {
  const set = (key.getState(state) as { set: DecorationSet }).set
  return set.find().map((d) => state.doc.textBetween(d.from, d.to)).sort()
}

const ch = (id: number, name: string, over: Partial<BibleCharacter> = {}): BibleCharacter => ({
  id, bookId: 1, groupId: null, name, role: 0, gender: 0, age: '', appearance: '', personality: '', background: '', ability: '', tags: [], sortNo: 1, ...over,
})

describe('entity highlighting', () => {
  it('builds items with labels and summaries, dropping blank names', () => {
    const items = entityItems(
      [ch(1, '林墨', { role: 2, appearance: '青衫', ability: '  剑术  ' }), ch(2, '  '), ch(3, '路人甲', { role: 9 })],
      [{ id: 1, bookId: 1, title: 'g', sortNo: 1, children: [{ id: 7, bookId: 1, groupId: 1, name: '青云宗', type: 9, detail: `<p>${'山'.repeat(130)}</p>`, sortNo: 1 }] }],
    )
    expect(items.map((i) => [i.name, i.label])).toEqual([['林墨', '反派'], ['路人甲', '角色'], ['青云宗', '其他']])
    expect(items[0].summary).toBe('外貌：青衫；能力： 剑术')
    expect(items[2].summary).toBe(`${'山'.repeat(120)}...`)
  })

  it('marks the longer name where a shorter one is inside it; characters before settings; dismissed names are skipped', () => {
    const items = [
      { id: 2, kind: 'setting' as const, name: '青云', label: '其他', summary: '' },
      { id: 1, kind: 'character' as const, name: '青云', label: '主角', summary: '' },
      { id: 3, kind: 'setting' as const, name: '青云宗', label: '势力宗门', summary: '' },
      { id: 4, kind: 'character' as const, name: '苏青', label: '配角', summary: '' },
    ]
    const groups = entityGroups(items)
    expect(groups.map((g) => g.name)).toEqual(['青云宗', '青云', '苏青'])
    expect(groups[1].items.map((i) => i.kind)).toEqual(['character', 'setting'])
    const state = stateWith(new EntityMatcher(groups), entityHighlightKey, '青云宗下青云峰', '苏青')
    expect(marked(state)).toEqual(['苏青', '青云', '青云宗'])
    expect(marked(stateWith(new EntityMatcher(entityGroups(items, ['苏青'])), entityHighlightKey, '苏青'))).toEqual([])
  })

  it('after an edit only the changed block is marked again, and the others keep their marks', () => {
    let scanned = 0
    const matcher = new EntityMatcher(entityGroups([{ id: 1, kind: 'character', name: '林墨', label: '主角', summary: '' }]))
    const counting: BlockMatcher = { match: (b) => (scanned += 1, matcher.match(b)) }
    let state = stateWith(counting, entityHighlightKey, '林墨来了', '无名', '林墨走了')
    expect(scanned).toBe(3)
    // Type into the second paragraph: a name appears there, and only that block is scanned.
    const at = state.doc.child(0).nodeSize + 1 + 2
    state = state.apply(state.tr.insertText('林墨', at))
    expect(scanned).toBe(4)
    expect(marked(state)).toEqual(['林墨', '林墨', '林墨'])
    // Break the name in the first paragraph.
    state = state.apply(state.tr.insertText('x', 2))
    expect(marked(state)).toEqual(['林墨', '林墨'])
  })

  it.each([
    ['{"1":["林墨"," ",""],"global":["x"],"bad":"y"}', { 1: ['林墨'], global: ['x'] }],
    ['not json', {}],
    ['[1,2]', {}],
  ])('reads dismissed names from %s', (raw, expected) => {
    localStorage.setItem(DISMISSED_KEY, raw)
    expect(readDismissed()).toEqual(expected)
  })
})

describe('sensitive words', () => {
  it('marks every occurrence, overlapping ones too, and clears with null', () => {
    let state = stateWith(new SensitiveMatcher(['aa', '🐉龙']), sensitiveKey, 'aaa 🐉龙')
    expect(marked(state, sensitiveKey)).toEqual(['aa', 'aa', '🐉龙'])
    state = state.apply(state.tr.setMeta(sensitiveKey, null))
    expect(marked(state, sensitiveKey)).toEqual([])
  })

  it('labels its status', () => {
    const done = { state: 'done' as const, total: 3, matches: [{ word: '冰毒', typeLabel: '违禁品', count: 2 }, { word: '赌博', typeLabel: '赌博', count: 1 }] }
    expect(sensitiveLabel(done)).toBe('3 处')
    expect(sensitiveTooltip(done)).toBe('冰毒 · 违禁品 · 2次；赌博 · 赌博 · 1次')
    expect(sensitiveLabel({ state: 'checking' })).toBe('校对中')
    expect(sensitiveTooltip({ state: 'checking' })).toBe('正在校对敏感词')
    expect(sensitiveLabel({ state: 'done', total: 0, matches: [] })).toBe('正常')
    expect(sensitiveTooltip({ state: 'idle' })).toBe('敏感词：正常')
  })
})

describe('marks inside the laid-out blocks only', () => {
  // A stand-in for the render window: which top-level blocks are laid out, set by a meta.
  type Blocks = { from: number; to: number }[] | null
  const windowKey = new PluginKey<Blocks>('testWindow')
  const windowPlugin = new Plugin<Blocks>({ key: windowKey, state: { init: () => null, apply: (tr, v) => { const m = tr.getMeta(windowKey) as Blocks | undefined; return m === undefined ? v : m } } })
  const lines = Array.from({ length: 12 }, (_, i) => `第${i}段，林墨在此。`)
  const matcher = new EntityMatcher(entityGroups([{ id: 1, kind: 'character', name: '林墨', label: '主角', summary: '' }]))
  let scanned: string[] = []
  const counting: BlockMatcher = { match: (b) => (scanned.push(b.textContent.slice(0, 3)), matcher.match(b)) }
  const markedBlocks = (state: EditorState) => {
    const set = (entityHighlightKey.getState(state) as { set: DecorationSet }).set
    return set.find().map((d) => state.doc.resolve(d.from).index(0)).sort((a, b) => a - b)
  }
  const start = (blocks: Blocks) => {
    scanned = []
    const plugin = blockMarksPlugin(entityHighlightKey, (s) => windowKey.getState(s) ?? null)
    const state = EditorState.create({ doc: doc(...lines), plugins: [windowPlugin, plugin] })
    return state.apply(state.tr.setMeta(windowKey, blocks).setMeta(entityHighlightKey, counting))
  }
  const posOf = (state: EditorState, index: number) => {
    let pos = 0
    for (let i = 0; i < index; i += 1) pos += state.doc.child(i).nodeSize
    return pos + 1
  }

  it('marks the window, follows it when it moves and scans a block once however often it comes back', () => {
    let state = start([{ from: 0, to: 0 }, { from: 3, to: 5 }, { from: 11, to: 11 }])
    expect(markedBlocks(state)).toEqual([0, 3, 4, 5, 11])
    expect(scanned).toEqual(['第0段', '第3段', '第4段', '第5段', '第11'])
    state = state.apply(state.tr.setMeta(windowKey, [{ from: 0, to: 0 }, { from: 7, to: 9 }, { from: 11, to: 11 }]))
    expect(markedBlocks(state)).toEqual([0, 7, 8, 9, 11])
    state = state.apply(state.tr.setMeta(windowKey, [{ from: 0, to: 0 }, { from: 3, to: 5 }, { from: 11, to: 11 }]))
    expect(markedBlocks(state)).toEqual([0, 3, 4, 5, 11])
    expect(scanned).toHaveLength(8)
    // No window (a short chapter): every block.
    state = state.apply(state.tr.setMeta(windowKey, null))
    expect(markedBlocks(state)).toEqual([...lines.keys()])
  })

  it('re-marks a block typed into inside the window; a change outside it adds no marks', () => {
    let state = start([{ from: 2, to: 4 }])
    scanned = []
    state = state.apply(state.tr.insertText('林墨', posOf(state, 3)))
    expect(scanned).toEqual(['林墨第'])
    expect(markedBlocks(state)).toEqual([2, 3, 3, 4])
    // A replacement far outside the window (as find-and-replace makes): not scanned, not marked.
    state = state.apply(state.tr.insertText('林墨', posOf(state, 9)))
    expect(scanned).toHaveLength(1)
    expect(markedBlocks(state)).toEqual([2, 3, 3, 4])
    // A new matcher (a dismissal, a renamed character) marks the window again, not the chapter.
    state = state.apply(state.tr.setMeta(entityHighlightKey, new EntityMatcher(entityGroups([{ id: 2, kind: 'setting', name: '此', label: '其他', summary: '' }]))))
    expect(markedBlocks(state)).toEqual([2, 3, 4])
  })
})

describe('the marks set put together block by block', () => {
  const nested = new Schema({
    nodes: {
      doc: { content: 'block+' },
      paragraph: { content: 'text*', group: 'block', toDOM: () => ['p', 0] },
      quote: { content: 'paragraph+', group: 'block', toDOM: () => ['blockquote', 0] },
      text: {},
    },
  })
  const p = (t: string) => nested.node('paragraph', null, t ? [nested.text(t)] : [])
  const body = () => nested.node('doc', null, [p('林墨来了'), nested.node('quote', null, [p('无名'), p('林墨与林墨')]), p(''), p('又见林墨'), p('终')])
  const windowKey = new PluginKey<{ from: number; to: number }[] | null>('setWindow')
  const windowPlugin = new Plugin({ key: windowKey, state: { init: () => null, apply: (tr, v) => { const m = tr.getMeta(windowKey); return m === undefined ? v : m } } })
  const matcher = new EntityMatcher(entityGroups([{ id: 1, kind: 'character', name: '林墨', label: '主角', summary: '' }]))
  const setOf = (state: EditorState) => (entityHighlightKey.getState(state) as { set: DecorationSet }).set
  // What DecorationSet.create builds from the same marks: the structure the view draws from.
  const sameAsCreated = (state: EditorState) => {
    const set = setOf(state)
    const created = DecorationSet.create(state.doc, set.find())
    expect((set as unknown as { eq(o: DecorationSet): boolean }).eq(created)).toBe(true)
  }

  it('is the set DecorationSet.create builds, and the view draws it, through typing, splitting and a moving window', () => {
    const host = document.createElement('div')
    document.body.appendChild(host)
    let state = EditorState.create({ doc: body(), plugins: [windowPlugin, blockMarksPlugin(entityHighlightKey, (s) => windowKey.getState(s) ?? null)] })
    const view = new EditorView(host, { state })
    const drawn = () => Array.from(host.querySelectorAll('.mz-entity')).map((e) => e.textContent)
    const run = (tr: Transaction) => {
      view.dispatch(tr)
      state = view.state
      sameAsCreated(state)
    }
    try {
      run(state.tr.setMeta(entityHighlightKey, matcher))
      expect(drawn()).toEqual(['林墨', '林墨', '林墨', '林墨'])
      // Typing into the quoted paragraph: a third name there; typing that breaks the first one.
      run(state.tr.insertText('林墨', state.doc.child(0).nodeSize + 3))
      expect(drawn()).toEqual(['林墨', '林墨', '林墨', '林墨', '林墨'])
      run(state.tr.insertText('x', 2))
      expect(drawn()).toEqual(['林墨', '林墨', '林墨', '林墨'])
      // Splitting the last-but-one paragraph between its name and the rest: a block more.
      let pos = 0
      for (let i = 0; i < 3; i += 1) pos += state.doc.child(i).nodeSize
      run(state.tr.split(pos + 1 + 2))
      expect(state.doc.childCount).toBe(6)
      expect(drawn()).toEqual(['林墨', '林墨', '林墨', '林墨'])
      // A window of the quote alone, then of the first and the last blocks.
      run(state.tr.setMeta(windowKey, [{ from: 1, to: 1 }]))
      expect(drawn()).toEqual(['林墨', '林墨', '林墨'])
      run(state.tr.setMeta(windowKey, [{ from: 0, to: 0 }, { from: 4, to: 5 }]))
      expect(drawn()).toEqual(['林墨'])
    } finally {
      view.destroy()
      host.remove()
    }
  })
})

describe('marks after edits', () => {
  // Each edit is followed by a comparison with the marks a fresh state of the same body gets.
  const windowKey = new PluginKey<{ from: number; to: number }[] | null>('editWindow')
  const windowPlugin = new Plugin({ key: windowKey, state: { init: () => null, apply: (tr, v) => { const m = tr.getMeta(windowKey); return m === undefined ? v : m } } })
  const names = new EntityMatcher(entityGroups([
    { id: 1, kind: 'character', name: '林墨', label: '主角', summary: '' },
    { id: 2, kind: 'setting', name: '青云山', label: '地点', summary: '' },
  ]))
  const words = new SensitiveMatcher(['孤鹜', '鹜齐'])
  const lines = ['林墨上青云山', '落霞与孤鹜齐飞', '无名之辈', '林墨与林墨', '青云', '山下孤鹜']
  const posOf = (state: EditorState, index: number) => {
    let pos = 0
    for (let i = 0; i < index; i += 1) pos += state.doc.child(i).nodeSize
    return pos
  }
  const shape = (state: EditorState, key: PluginKey) =>
    (key.getState(state) as { set: DecorationSet }).set
      .find()
      .map((d) => `${d.from}-${d.to}:${JSON.stringify((d as unknown as { type: { attrs: unknown } }).type.attrs)}`)
      .sort()
  const fresh = (state: EditorState) => {
    const plugins = [windowPlugin, blockMarksPlugin(entityHighlightKey, (s) => windowKey.getState(s) ?? null), blockMarksPlugin(sensitiveKey, (s) => windowKey.getState(s) ?? null)]
    const s0 = EditorState.create({ doc: state.doc, plugins })
    return s0.apply(s0.tr.setMeta(windowKey, windowKey.getState(state)).setMeta(entityHighlightKey, names).setMeta(sensitiveKey, words))
  }
  type Edit = ((state: EditorState) => Transaction) | 'undo'
  const cases: [string, { from: number; to: number }[] | null, Edit[]][] = [
    ['typing a name, and typing inside one', null, [(s) => s.tr.insertText('林墨', posOf(s, 2) + 3), (s) => s.tr.insertText('x', 2)]],
    ['typing that makes a sensitive word overlap another', null, [(s) => s.tr.insertText('孤鹜', posOf(s, 5) + 3)]],
    ['Enter inside a name and between two', null, [(s) => s.tr.split(posOf(s, 0) + 2), (s) => s.tr.split(posOf(s, 4) + 3)]],
    ['a join that completes a name across two blocks', null, [(s) => s.tr.delete(posOf(s, 5) - 1, posOf(s, 5) + 1)]],
    ['a paste of several paragraphs over two blocks', null, [
      (s) => s.tr.replace(posOf(s, 1) + 3, posOf(s, 2) + 2, new Slice(Fragment.from([schema.node('paragraph', null, [schema.text('林')]), schema.node('paragraph', null, [schema.text('墨孤')])]), 1, 1)),
    ]],
    ['undo of typing and of Enter', null, [(s) => s.tr.insertText('林墨', posOf(s, 2) + 1), (s) => s.tr.split(posOf(s, 1) + 4), 'undo', 'undo']],
    ['Enter, a join and undo with a window over some blocks', [{ from: 0, to: 0 }, { from: 2, to: 4 }], [
      (s) => s.tr.split(posOf(s, 3) + 2),
      (s) => s.tr.delete(posOf(s, 2) - 1, posOf(s, 2) + 1),
      (s) => s.tr.setMeta(windowKey, [{ from: 1, to: 3 }]),
      (s) => s.tr.insertText('青云山', posOf(s, 4) + 1),
      'undo',
    ]],
  ]
  it.each(cases)('%s', (_name, window, edits) => {
    const plugins = [history(), windowPlugin, blockMarksPlugin(entityHighlightKey, (s) => windowKey.getState(s) ?? null), blockMarksPlugin(sensitiveKey, (s) => windowKey.getState(s) ?? null)]
    let state = EditorState.create({ doc: doc(...lines), plugins })
    state = state.apply(state.tr.setMeta(windowKey, window).setMeta(entityHighlightKey, names).setMeta(sensitiveKey, words).setMeta('addToHistory', false))
    for (const edit of edits) {
      if (edit === 'undo') expect(undo(state, (t) => (state = state.apply(t)))).toBe(true)
      else state = state.apply(edit(state))
      const reference = fresh(state)
      expect(shape(state, entityHighlightKey)).toEqual(shape(reference, entityHighlightKey))
      expect(shape(state, sensitiveKey)).toEqual(shape(reference, sensitiveKey))
    }
    // The edits left marks to compare.
    expect(shape(state, entityHighlightKey).length).toBeGreaterThan(0)
  })
})
