// The full-screen loading mask shown while requests that asked for `loading` are running.
// Counted, so overlapping requests share one mask; removed 300 ms after the count reaches zero
// so that back-to-back requests do not make it flicker.

const MASK_ID = 'mz-request-loading-mask'
const REMOVE_DELAY_MS = 300

let count = 0
let removeTimer: ReturnType<typeof setTimeout> | null = null

function ensureStyle(): void {
  if (document.getElementById(`${MASK_ID}-style`)) return
  const style = document.createElement('style')
  style.id = `${MASK_ID}-style`
  style.textContent = `
#${MASK_ID}{position:fixed;inset:0;z-index:5000;display:flex;flex-direction:column;align-items:center;
justify-content:center;gap:14px;background:rgba(255,255,255,.55);backdrop-filter:blur(1px)}
#${MASK_ID} .mz-ink-spinner{width:80px;height:80px;position:relative}
#${MASK_ID} .mz-ink-spinner i{position:absolute;width:14px;height:14px;border-radius:50%;background:#1a1a1a;
left:33px;top:33px;animation:mz-ink-orbit 1.2s ease-in-out infinite}
#${MASK_ID} .mz-ink-spinner i:nth-child(2){animation-delay:.15s;opacity:.75}
#${MASK_ID} .mz-ink-spinner i:nth-child(3){animation-delay:.3s;opacity:.5}
#${MASK_ID} .mz-ink-text{color:#1a1a1a;font-size:14px;letter-spacing:2px}
@keyframes mz-ink-orbit{0%{transform:rotate(0deg) translateX(26px)}100%{transform:rotate(360deg) translateX(26px)}}`
  document.head.appendChild(style)
}

function show(): void {
  if (typeof document === 'undefined' || document.getElementById(MASK_ID)) return
  ensureStyle()
  const mask = document.createElement('div')
  mask.id = MASK_ID
  mask.setAttribute('role', 'progressbar')
  mask.setAttribute('aria-label', '加载中')
  mask.innerHTML = '<div class="mz-ink-spinner"><i></i><i></i><i></i></div><div class="mz-ink-text">加载中...</div>'
  document.body.appendChild(mask)
}

function remove(): void {
  if (typeof document === 'undefined') return
  document.getElementById(MASK_ID)?.remove()
}

export function raiseLoading(): void {
  if (removeTimer) {
    clearTimeout(removeTimer)
    removeTimer = null
  }
  count += 1
  if (count === 1) show()
}

export function lowerLoading(): void {
  count = Math.max(0, count - 1)
  if (count > 0 || removeTimer) return
  removeTimer = setTimeout(() => {
    removeTimer = null
    if (count === 0) remove()
  }, REMOVE_DELAY_MS)
}

export function loadingCount(): number {
  return count
}

export function loadingMaskElement(): HTMLElement | null {
  return typeof document === 'undefined' ? null : document.getElementById(MASK_ID)
}
