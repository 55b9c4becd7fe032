// Full screen for the whole writing page. The label follows the system's full-screen changes
// (F11, Escape); leaving the page leaves full screen.
import { onBeforeUnmount, onMounted, ref } from 'vue'
import { toast } from '@/core/notify'

export const FULLSCREEN_UNSUPPORTED = '当前浏览器不支持全屏'

export function fullscreenSupported(doc: Document = document): boolean {
  return Boolean(doc.fullscreenEnabled && typeof doc.documentElement.requestFullscreen === 'function')
}

export function useFullscreen() {
  const active = ref(false)
  const sync = () => {
    active.value = Boolean(document.fullscreenElement)
  }

  async function toggle() {
    if (!fullscreenSupported()) {
      toast.warning(FULLSCREEN_UNSUPPORTED)
      return
    }
    try {
      if (document.fullscreenElement) await document.exitFullscreen()
      else await document.documentElement.requestFullscreen()
    } catch (error) {
      console.warn('[fullscreen] switching failed', error)
    }
    sync()
  }

  function leave() {
    if (document.fullscreenElement && typeof document.exitFullscreen === 'function') {
      void document.exitFullscreen().catch(() => undefined)
    }
  }

  onMounted(() => {
    sync()
    document.addEventListener('fullscreenchange', sync)
  })
  onBeforeUnmount(() => {
    document.removeEventListener('fullscreenchange', sync)
    leave()
  })

  return { active, toggle, leave }
}
