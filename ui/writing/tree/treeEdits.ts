// Renaming a chapter in place and deleting a chapter or volume (after the author confirms; both go
// to the service's recycle bin).
import { nextTick, ref, type Ref } from 'vue'
import { ElMessageBox } from 'element-plus'
import { chapterDelete, chapterUpdate } from '@/core/api/chapters'
import { volumeDelete } from '@/core/api/volumes'
import { showErrorToast } from '@/core/request'
import { toast } from '@/core/notify'
import { useWritingEditorStore } from '../stores/writingEditor'
import { findChapter, type ChapterNode, type VolumeNode } from './catalog'
import type { TreeNodeKind } from './ordering'

export interface TreeEditDeps {
  tree: Ref<VolumeNode[]>
  /** The list element holding the rows (the rename field is found there). */
  listEl: Ref<HTMLElement | null>
  reload: () => Promise<unknown>
}

export function useTreeEdits({ tree, listEl, reload }: TreeEditDeps) {
  const store = useWritingEditorStore()
  const renamingId = ref<number | null>(null)
  const renameText = ref('')

  function startRename(chapter: ChapterNode) {
    renamingId.value = chapter.id
    renameText.value = chapter.title
    void nextTick(() => {
      const input = listEl.value?.querySelector<HTMLInputElement>('input.mz-rename')
      input?.focus()
      input?.select()
    })
  }

  async function commitRename() {
    const id = renamingId.value
    if (id === null) return
    renamingId.value = null
    const found = findChapter(tree.value, id)
    const text = renameText.value.trim()
    if (!found || !text || text === found.chapter.title) return
    try {
      await chapterUpdate({ id, title: text })
      found.chapter.title = text
      if (store.activeChapterId === id) store.activeChapterTitle = text
    } catch (error) {
      showErrorToast(error, '重命名失败')
    }
  }

  async function deleteNode(target: { kind: TreeNodeKind; id: number } | null, fallback: string) {
    if (!target) return toast.warning('请先选择要删除的章节或分卷')
    const node =
      target.kind === 'volume' ? tree.value.find((v) => v.id === target.id) : findChapter(tree.value, target.id)?.chapter
    if (!node) return toast.warning(target.kind === 'volume' ? '请先选择要删除的分卷' : '请先选择要删除的章节')
    try {
      await ElMessageBox.confirm(`${target.kind === 'volume' ? '确定要删除分卷' : '确定要删除章节'}"${node.title}"吗？删除后可在回收站恢复。`, '删除确认', {
        confirmButtonText: '确定',
        cancelButtonText: '取消',
        type: 'warning',
      })
    } catch {
      return
    }
    try {
      if (target.kind === 'volume') await volumeDelete({ ids: [target.id] })
      else await chapterDelete({ ids: [target.id] })
      await reload()
    } catch (error) {
      showErrorToast(error, fallback)
    }
  }

  return { renamingId, renameText, startRename, commitRename, deleteNode }
}
