// Every outside address the interface opens goes through here: inside the desktop host it opens
// in the program's in-app browser window, in a browser it opens in a new tab.
import { ElMessage } from 'element-plus'
import { invoke, isDesktop } from '@/core/desktop'

// eslint-disable-next-line no-control-regex
const CONTROL_CHARS = /[\u0000-\u001f\u007f]/

/** The address in its full parsed form, or null when it may not be opened. */
export function normalizeLink(raw: unknown): string | null {
  if (typeof raw !== 'string') return null
  const trimmed = raw.trim()
  if (!trimmed || CONTROL_CHARS.test(trimmed)) return null
  let parsed: URL
  try {
    parsed = new URL(trimmed)
  } catch {
    return null
  }
  if (parsed.protocol !== 'http:' && parsed.protocol !== 'https:') return null
  return parsed.href
}

export async function openLink(url: unknown, title?: string | { title?: string }): Promise<boolean> {
  const wanted = typeof title === 'object' && title !== null ? title.title : title
  const href = normalizeLink(url)
  if (!href) {
    ElMessage.warning('链接地址无效')
    return false
  }
  if (isDesktop()) {
    try {
      await invoke('open_in_app_browser', { url: href, title: wanted || '网页查看' })
      return true
    } catch (err) {
      console.error('[link] open_in_app_browser failed', err)
      ElMessage.error('打开窗口失败')
      return false
    }
  }
  // A blank tab first, its back reference cut, then the address: "noopener" in the features
  // would make window.open answer null even on success, hiding a refused (blocked) popup.
  let opened: Window | null = null
  try {
    opened = window.open('about:blank', '_blank')
    if (opened) {
      opened.opener = null
      opened.location.href = href
    }
  } catch (err) {
    console.error('[link] window.open failed', err)
    opened = null
  }
  if (!opened) {
    ElMessage.error('打开窗口失败')
    return false
  }
  return true
}
