// The order of a book's table of contents: numbering and creation-time sorts from the tree's
// menu, and drag-and-drop of volumes and chapters. The new order is shown at once and sent to
// the service; when the service refuses it, the tree is loaded again.
import { ref, type Ref } from 'vue'
import { chapterSort } from '@/core/api/chapters'
import { volumeSort } from '@/core/api/volumes'
import { showErrorToast } from '@/core/request'
import { toast } from '@/core/notify'
import {
  moveChapter,
  moveVolume,
  sortChaptersByCreateTime,
  sortChaptersByNumber,
  sortVolumesByNumber,
  type VolumeNode,
} from './catalog'

export type TreeNodeKind = 'volume' | 'chapter'
export type SortKind = 'volume-number' | 'volume-time' | 'book-number' | 'volumes'

export interface TreeOrderingDeps {
  tree: Ref<VolumeNode[]>
  bookId: () => number
  /** The volume of the selection (a selected chapter's volume), if any. */
  currentVolume: () => VolumeNode | null
  reload: () => Promise<unknown>
}

export function useTreeOrdering({ tree, bookId, currentVolume, reload }: TreeOrderingDeps) {
  async function sendChapterOrder(volume: VolumeNode) {
    await chapterSort({ chapterIds: volume.children.map((c) => c.id), volumeId: String(volume.id) })
  }

  async function runSort(kind: SortKind | string) {
    try {
      if (kind === 'volume-number' || kind === 'volume-time') {
        const volume = currentVolume()
        if (!volume) return toast.warning('请先选择一个章节或分卷')
        if (!volume.children.length) return toast.warning('当前卷没有章节可排序')
        volume.children = kind === 'volume-number' ? sortChaptersByNumber(volume.children) : sortChaptersByCreateTime(volume.children)
        await sendChapterOrder(volume)
        toast.success('当前卷排序成功')
      } else if (kind === 'book-number') {
        const volumes = tree.value.filter((v) => v.children.length)
        if (!volumes.length) return toast.warning('当前作品没有可排序章节')
        for (const v of volumes) {
          v.children = sortChaptersByNumber(v.children)
          await sendChapterOrder(v)
        }
        toast.success('全书章节排序成功')
      } else if (kind === 'volumes') {
        if (!tree.value.length) return toast.warning('当前作品没有可排序分卷')
        tree.value = sortVolumesByNumber(tree.value)
        await volumeSort({ volumeIds: tree.value.map((v) => v.id), bookId: bookId() })
        toast.success('分卷排序成功')
      }
    } catch (error) {
      showErrorToast(error, '排序失败')
      await reload()
    }
  }

  const dragging = ref<{ kind: TreeNodeKind; id: number } | null>(null)

  function onDragStart(event: DragEvent, kind: TreeNodeKind, id: number) {
    dragging.value = { kind, id }
    if (event.dataTransfer) {
      event.dataTransfer.effectAllowed = 'move'
      event.dataTransfer.setData('text/plain', `${kind}:${id}`)
    }
  }

  /** A drop on a volume or chapter row: a volume moves among volumes, a chapter onto the row. */
  async function onDrop(kind: TreeNodeKind, id: number) {
    const drag = dragging.value
    dragging.value = null
    if (!drag) return
    try {
      if (drag.kind === 'volume') {
        if (kind !== 'volume') return
        const order = moveVolume(tree.value, drag.id, id)
        if (!order) return
        tree.value = order
        await volumeSort({ volumeIds: order.map((v) => v.id), bookId: bookId() })
      } else {
        const volume = moveChapter(tree.value, drag.id, { kind, id })
        if (!volume) return
        await sendChapterOrder(volume)
      }
      // The rows moved under the author's pointer: no toast over the toolbar.
    } catch (error) {
      showErrorToast(error, '排序失败')
      await reload()
    }
  }

  return { runSort, onDragStart, onDrop }
}
