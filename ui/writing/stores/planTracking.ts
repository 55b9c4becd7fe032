// Ties the writing plan to the writing page: started for the open book (again when the book
// changes), torn down on leaving; the window's visibility and focus set the page-active flag, and
// the pending statistics go out before the window unloads and when a local snapshot is asked for.
import { onBeforeUnmount, onMounted, watch } from 'vue'
import { onWindowEvent } from '@/core/windowEvents'
import { TypingAccounting } from '../editor/typingAccounting'
import { useWritingPlanStore } from './writingPlan'

export function usePlanTracking(bookId: () => string | number, feedback?: () => void): TypingAccounting {
  const plan = useWritingPlanStore()
  const accounting = new TypingAccounting({
    notifyTyping: () => plan.notifyTyping(),
    addWords: (n) => plan.addWords(n),
    feedback,
  })

  const onVisibility = () => plan.setPageActive(document.visibilityState !== 'hidden')
  const onFocus = () => plan.setPageActive(true)
  const onBlur = () => plan.setPageActive(false)
  const flush = () => void plan.flushReport(true)
  const listeners: [EventTarget, string, () => void][] = [
    [document, 'visibilitychange', onVisibility],
    [window, 'focus', onFocus],
    [window, 'blur', onBlur],
    [window, 'beforeunload', flush],
  ]
  let stopSnapshotListener: (() => void) | null = null

  let started = false
  watch(bookId, (id, old) => {
    if (!started || String(id) === String(old)) return
    void plan.teardown()
    void plan.bootstrap(id)
  })

  onMounted(() => {
    for (const [target, name, fn] of listeners) target.addEventListener(name, fn)
    stopSnapshotListener = onWindowEvent('mz-writing-local-snapshot-request', flush)
    started = true
    void plan.bootstrap(bookId())
  })
  onBeforeUnmount(() => {
    for (const [target, name, fn] of listeners) target.removeEventListener(name, fn)
    stopSnapshotListener?.()
    stopSnapshotListener = null
    started = false
    plan.togglePanel(false)
    void plan.teardown()
  })
  return accounting
}
