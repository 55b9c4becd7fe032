import { describe, expect, it, vi } from 'vitest'
import type { PlotBinding, TimelineEvent } from '@/core/api/types'
import type { PlotSelectionDetail } from '@/core/windowEvents'
import { autoLayout, bindingGroups, canvasSize, dragTo, gridPosition, minimapPoint, readAiLists, reorderEvents, sortEvents, splitTags } from './plot'
import { PlotInbox } from './plotInbox'

describe('reading AI answers', () => {
  const three = '{"events": [{"title": "出城", "summary": "晨雾"}, {"title": "夜探", "summary": "含 \\"引号\\" 与 } 括号"}, {"title": "归'
  it.each([
    ['clean JSON', '{"events":[{"title":"甲"},{"title":"乙"}]}', ['甲', '乙']],
    ['fenced with json and prose after', '```json\n{"events":[{"title":"甲"}]}\n```\n以上是提取结果，仅供参考。', ['甲']],
    ['prose before the fence and a bare array', '好的，整理如下：\n\n```json\n[{"title":"甲"},{"title":"乙"}]\n```\n', ['甲', '乙']],
    ['cut off after the second of three objects', three, ['出城', '夜探']],
    ['a broken object between good ones', '{"events":[{"title":"甲"},{"title": 乙},{"title":"丙"}]}', ['甲', '丙']],
    ['the output field of a reply object', { output: '{"events":[{"title":"甲"}]}' }, ['甲']],
  ])('%s', (_name, answer, titles) => {
    expect(readAiLists(answer, ['events']).events.map((e) => e.title)).toEqual(titles)
  })

  it('keeps only the expected keys it finds, and fails on text with nothing to read', () => {
    expect(Object.keys(readAiLists('{"issues":[{"title":"x"}],"other":[{"a":1}]}', ['events', 'issues']))).toEqual(['issues'])
    expect(() => readAiLists('抱歉，我无法完成。', ['events'])).toThrow()
    expect(() => readAiLists('{"events": [', ['events'])).toThrow()
  })
})

describe('timeline order', () => {
  const ev = (id: number, timeOrder: number) => ({ id, timeOrder }) as TimelineEvent
  const list = sortEvents([ev(3, 10), ev(1, 30), ev(2, 10), ev(4, 20)])

  it('sorts by time order then id', () => {
    expect(list.map((e) => e.id)).toEqual([2, 3, 4, 1])
  })

  it.each([
    ['down', 2, 4, [3, 4, 2, 1]],
    ['up', 1, 3, [2, 1, 3, 4]],
  ])('moving %s renumbers every event 10, 20, 30 in the new order', (_d, from, to, ids) => {
    expect(reorderEvents(list, from, to)).toEqual(ids.map((id, i) => ({ id, timeOrder: (i + 1) * 10 })))
  })

  it('dropping a row on itself (or an unknown one) changes nothing', () => {
    expect(reorderEvents(list, 4, 4)).toBeNull()
    expect(reorderEvents(list, 4, 99)).toBeNull()
  })
})

describe('the storyline canvas', () => {
  it('places new nodes on the grid: the first at 300, 80, then three to a row', () => {
    expect([0, 1, 2, 3, 4].map(gridPosition)).toEqual([
      { x: 300, y: 80 }, { x: 420, y: 230 }, { x: 680, y: 230 }, { x: 160, y: 400 }, { x: 420, y: 400 },
    ])
  })

  it('a dragged node follows the pointer divided by the zoom and stops at 20, 20', () => {
    expect(dragTo({ x: 300, y: 200 }, 50, -25, 0.5)).toEqual({ x: 400, y: 150 })
    expect(dragTo({ x: 100, y: 100 }, -500, -500, 1)).toEqual({ x: 20, y: 20 })
  })

  it('sizes the canvas and the minimap from the nodes', () => {
    expect(canvasSize([{ positionX: 100, positionY: 100 }])).toEqual({ width: 860, height: 560 })
    expect(canvasSize([{ positionX: 1000, positionY: 600 }])).toEqual({ width: 1260, height: 780 })
    expect(minimapPoint({ x: 0, y: 2000 }, { width: 1000, height: 1000 })).toEqual({ x: 4, y: 72 })
  })

  it.each([
    ['space or no-break space, ASCII or full-width commas', 'a b\u00a0c,d，e　f,, ', ['a', 'b', 'c', 'd', 'e', 'f']],
    ['at most twelve', Array.from({ length: 14 }, (_, i) => `t${i}`).join(' '), Array.from({ length: 12 }, (_, i) => `t${i}`)],
    ['blank', '  ,， ', []],
  ])('splits tags at %s', (_n, text, tags) => {
    expect(splitTags(text)).toEqual(tags)
  })

  it('lays out a tree with leaves on rows and parents at the middle of their children; unreached nodes on a grid', () => {
    const nodes = [1, 2, 3, 4, 5, 6].map((id) => ({ id }))
    const rel = (a: number, b: number) => ({ fromNodeId: String(a), toNodeId: String(b) })
    // 1 → 2, 1 → 3, 3 → 4; 5 ↔ 6 is a loop every node of which has an incoming line.
    const at = autoLayout(nodes, [rel(1, 2), rel(1, 3), rel(3, 4), rel(5, 6), rel(6, 5)])
    expect(at.get(2)).toEqual({ x: 350, y: 80 })
    expect(at.get(4)).toEqual({ x: 620, y: 240 })
    expect(at.get(3)).toEqual({ x: 350, y: 240 })
    expect(at.get(1)).toEqual({ x: 80, y: 160 })
    expect(at.get(5)).toEqual({ x: 80, y: 240 })
    expect(at.get(6)).toEqual({ x: 340, y: 240 })
  })
})

describe('binding groups', () => {
  const b = (id: number, over: Partial<PlotBinding>) =>
    ({ id, chapterId: '7', anchorStart: 3, anchorEnd: 9, anchorText: '雪夜', storylineNodeId: null, timelineEventId: null, ...over }) as PlotBinding
  it('joins one passage bound to a node and an event; bindings without text stand alone', () => {
    const groups = bindingGroups([b(1, { storylineNodeId: '5' }), b(2, { timelineEventId: '8' }), b(3, { anchorText: '', storylineNodeId: '5' }), b(4, { anchorText: '', storylineNodeId: '5' }), b(5, { anchorEnd: 10 })])
    expect(groups.map((g) => g.bindings.map((x) => x.id))).toEqual([[1, 2], [3], [4], [5]])
    expect(groups[0]).toMatchObject({ nodeId: '5', eventId: '8' })
  })
})

describe('passages waiting for their panel', () => {
  const sel = (type: PlotSelectionDetail['type'], bookId = '1', anchorText = 'x') =>
    ({ bookId, chapterId: 2, chapterTitle: '', anchorStart: 1, anchorEnd: 3, anchorText, anchorLabel: '', type }) as PlotSelectionDetail

  it('keeps a passage sent while its panel is not shown and hands it over, in order, when the panel mounts', () => {
    const inbox = new PlotInbox()
    inbox.deliver(sel('bind-timeline', '1', 'a'))
    inbox.deliver(sel('create-plot-node', '1', 'b'))
    inbox.deliver(sel('bind-timeline', '2', 'c'))
    inbox.deliver(sel('bind-timeline', '1', 'd'))
    const timeline = vi.fn()
    const stop = inbox.attach('timeline', '1', timeline)
    expect(timeline.mock.calls.map(([d]) => d.anchorText)).toEqual(['a', 'd'])
    // Others stay: the storyline panel's passage and the other book's.
    expect(inbox.waiting().map((d) => d.anchorText)).toEqual(['b', 'c'])
    // While shown, new passages go straight to the panel; after it closes they wait again.
    inbox.deliver(sel('bind-timeline', '1', 'e'))
    expect(timeline).toHaveBeenLastCalledWith(expect.objectContaining({ anchorText: 'e' }))
    stop()
    inbox.deliver(sel('bind-timeline', '1', 'f'))
    expect(timeline).toHaveBeenCalledTimes(3)
    expect(inbox.waiting().map((d) => d.anchorText)).toEqual(['b', 'c', 'f'])
    const storyline = vi.fn()
    inbox.attach('storyline', '1', storyline)
    expect(storyline.mock.calls.map(([d]) => d.anchorText)).toEqual(['b'])
  })
})
