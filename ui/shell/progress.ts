// The thin navigation bar at the top of the window. A small self-contained take on the classic
// "trickling" progress bar: no spinner, the bar grows towards 99 % while a navigation runs and
// fills then fades when it ends.
export interface ProgressSettings {
  minimum: number
  easing: string
  speed: number
  trickleSpeed: number
  showSpinner: boolean
}

const settings: ProgressSettings = {
  minimum: 0.1,
  easing: 'ease',
  speed: 500,
  trickleSpeed: 200,
  showSpinner: false,
}

let status: number | null = null
let bar: HTMLElement | null = null
let trickleTimer: ReturnType<typeof setTimeout> | null = null
let removeTimer: ReturnType<typeof setTimeout> | null = null

export function configureProgress(opts: Partial<ProgressSettings>): ProgressSettings {
  Object.assign(settings, opts)
  return { ...settings }
}

export function progressStatus(): number | null {
  return status
}

function clamp(n: number, min: number, max: number): number {
  return n < min ? min : n > max ? max : n
}

function render(): HTMLElement {
  if (bar && bar.isConnected) return bar
  bar = document.createElement('div')
  bar.id = 'mz-progress'
  bar.setAttribute('role', 'progressbar')
  bar.setAttribute('aria-label', '页面加载中')
  bar.innerHTML = '<div class="mz-progress-bar"><div class="mz-progress-peg"></div></div>'
  document.body.appendChild(bar)
  return bar
}

function paint(n: number): void {
  const el = render()
  const inner = el.firstElementChild as HTMLElement
  inner.style.transition = `transform ${settings.speed}ms ${settings.easing}`
  inner.style.transform = `translate3d(${(-1 + n) * 100}%,0,0)`
  el.style.transition = 'none'
  el.style.opacity = '1'
}

export function setProgress(n: number): void {
  n = clamp(n, settings.minimum, 1)
  status = n === 1 ? null : n
  if (removeTimer) {
    clearTimeout(removeTimer)
    removeTimer = null
  }
  paint(n)
  if (n === 1) {
    // Let the bar reach the end, then fade it and take it out of the page.
    removeTimer = setTimeout(() => {
      if (!bar) return
      bar.style.transition = `opacity ${settings.speed}ms linear`
      bar.style.opacity = '0'
      removeTimer = setTimeout(() => {
        bar?.remove()
        bar = null
        removeTimer = null
      }, settings.speed)
    }, settings.speed)
  }
}

export function startProgress(): void {
  if (status === null) setProgress(0)
  const work = () => {
    trickleTimer = null
    if (status === null) return
    incProgress()
    trickleTimer = setTimeout(work, settings.trickleSpeed)
  }
  if (!trickleTimer) trickleTimer = setTimeout(work, settings.trickleSpeed)
}

export function incProgress(amount?: number): void {
  if (status === null) return startProgress()
  if (status >= 1) return
  if (amount === undefined) {
    if (status < 0.2) amount = 0.1
    else if (status < 0.5) amount = 0.04
    else if (status < 0.8) amount = 0.02
    else if (status < 0.99) amount = 0.005
    else amount = 0
  }
  setProgress(clamp(status + amount, 0, 0.994))
}

export function doneProgress(): void {
  if (trickleTimer) {
    clearTimeout(trickleTimer)
    trickleTimer = null
  }
  if (status === null && !bar) return
  setProgress(1)
}
