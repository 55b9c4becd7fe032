import { createPinia, setActivePinia } from 'pinia'
import { effectScope, nextTick, ref } from 'vue'
import { describe, expect, it } from 'vitest'
import { useWritingEditorStore } from '../stores/writingEditor'
import type { VolumeNode } from './catalog'
import { useLiveTreeCount } from './liveCount'

describe('the open chapter in the tree', () => {
  it('takes every title the author gives it at once, an emptied one too, and no other chapter does', async () => {
    setActivePinia(createPinia())
    const chapter = (id: number, title: string) => ({ id, volumeId: 1, title, summary: '', wordCount: 0, createTime: '', sortNo: id })
    const tree = ref<VolumeNode[]>([{ id: 1, title: '卷', summary: '', sortNo: 1, open: true, children: [chapter(1, '第1章'), chapter(2, '第2章')] }])
    const scope = effectScope()
    const cancel = scope.run(() => useLiveTreeCount(tree))!
    const store = useWritingEditorStore()
    store.setActiveChapter(1, '第1章')
    await nextTick()
    const titles = () => tree.value[0]!.children.map((c) => c.title)
    for (const title of ['第1章 风起', '', '终章']) {
      store.activeChapterTitle = title
      await nextTick()
      expect(titles()).toEqual([title, '第2章'])
    }
    cancel()
    scope.stop()
  })
})
