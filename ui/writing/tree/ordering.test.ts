import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { ref } from 'vue'
import { resetRequestState } from '@/core/request'
import { toast } from '@/core/notify'
import { useUserStore } from '@/core/stores/user'
import { sendJson, startServer, useOrigin, type TestServer } from '@/core/testing/httpServer'
import { normalizeTree, type VolumeNode } from './catalog'
import { useTreeOrdering, type SortKind } from './ordering'

// The tree's order goes to a real HTTP server on loopback; each case reads back what was sent.
let server: TestServer
beforeAll(async () => {
  server = await startServer()
})
afterAll(async () => {
  await server.close()
})

const chapter = (id: number, volumeId: number, title: string, createTime: string) => ({ id, volumeId, title, createTime })
const TREE = [
  { id: 2, title: '第二卷', children: [chapter(21, 2, '第3章', '2024-01-03 10:00:00'), chapter(22, 2, '第1章', '2024-01-01 10:00:00')] },
  { id: 1, title: '第一卷', children: [chapter(11, 1, '第2章 乙', '2024-01-05 10:00:00'), chapter(12, 1, '第1章 甲', '2024-01-09 10:00:00')] },
]

let refused = false
beforeEach(() => {
  useOrigin(server.origin)
  localStorage.clear()
  setActivePinia(createPinia())
  server.reset()
  resetRequestState()
  refused = false
  const answer = (_req: unknown, res: Parameters<typeof sendJson>[0]) =>
    refused ? sendJson(res, { code: 500, msg: '排序保存失败' }) : sendJson(res, { code: 200, data: null })
  server.route('POST', '/api/writing/chapter/chapterSort', answer)
  server.route('POST', '/api/writing/volume/volumeSort', answer)
  useUserStore().login('tok', 'ref', {})
})

function setup(selectedVolume: number | null = 1) {
  const tree = ref<VolumeNode[]>(normalizeTree(structuredClone(TREE)))
  const reload = vi.fn(async () => {
    tree.value = normalizeTree(structuredClone(TREE))
  })
  const ordering = useTreeOrdering({
    tree,
    bookId: () => 7,
    currentVolume: () => tree.value.find((v) => v.id === selectedVolume) ?? null,
    reload,
  })
  return { tree, reload, ...ordering }
}

const sent = () => server.requests.map((r) => [r.path.replace('/api/writing/', ''), r.json])

describe('ordering the table of contents', () => {
  it.each<[SortKind, unknown[][], string]>([
    ['volume-number', [['chapter/chapterSort', { chapterIds: [12, 11], volumeId: '1' }]], '当前卷排序成功'],
    ['volume-time', [['chapter/chapterSort', { chapterIds: [11, 12], volumeId: '1' }]], '当前卷排序成功'],
    [
      'book-number',
      [
        ['chapter/chapterSort', { chapterIds: [22, 21], volumeId: '2' }],
        ['chapter/chapterSort', { chapterIds: [12, 11], volumeId: '1' }],
      ],
      '全书章节排序成功',
    ],
    ['volumes', [['volume/volumeSort', { volumeIds: [1, 2], bookId: 7 }]], '分卷排序成功'],
  ])('%s shows the new order and sends it', async (kind, requests, message) => {
    const success = vi.spyOn(toast, 'success')
    const { runSort, reload } = setup()
    await runSort(kind)
    expect(sent()).toEqual(requests)
    expect(success).toHaveBeenCalledWith(message)
    expect(reload).not.toHaveBeenCalled()
  })

  it('a sort of the current volume without a selection sends nothing', async () => {
    const warning = vi.spyOn(toast, 'warning')
    const { runSort } = setup(null)
    await runSort('volume-time')
    expect(server.requests).toHaveLength(0)
    expect(warning).toHaveBeenCalledWith('请先选择一个章节或分卷')
  })

  it('a refused order loads the tree again', async () => {
    refused = true
    const { runSort, tree, reload } = setup()
    await runSort('volumes')
    expect(reload).toHaveBeenCalledTimes(1)
    expect(tree.value.map((v) => v.id)).toEqual([2, 1])
  })

  it('drag and drop: a chapter onto another chapter, a volume onto a volume, a volume onto a chapter', async () => {
    const { onDragStart, onDrop, tree } = setup()
    const drag = () => new DragEvent('dragstart')
    onDragStart(drag(), 'chapter', 22)
    await onDrop('chapter', 11)
    expect(tree.value.find((v) => v.id === 1)!.children.map((c) => c.id)).toEqual([22, 11, 12])
    onDragStart(drag(), 'volume', 1)
    await onDrop('volume', 2)
    expect(tree.value.map((v) => v.id)).toEqual([1, 2])
    // A volume dropped on a chapter row does not move.
    onDragStart(drag(), 'volume', 2)
    await onDrop('chapter', 11)
    expect(sent()).toEqual([
      ['chapter/chapterSort', { chapterIds: [22, 11, 12], volumeId: '1' }],
      ['volume/volumeSort', { volumeIds: [1, 2], bookId: 7 }],
    ])
  })
})
