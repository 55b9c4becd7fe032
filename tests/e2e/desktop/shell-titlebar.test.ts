// The interface's own title bar in the desktop host on Linux, acting on the real GTK window.
// Window states need a window manager: the file starts openbox on the test display.
import { spawn, spawnSync, type ChildProcess } from 'node:child_process'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'

import { type Session, sleep, waitFor } from '../support/webdriver'
import { invokeOk, labelIs, launchHost, type RunningHost, switchTo } from './host'

let wm: ChildProcess | undefined
let host: RunningHost

beforeAll(async () => {
  if (spawnSync('which', ['openbox']).status !== 0) throw new Error('the title bar tests need a window manager: install openbox')
  wm = spawn('openbox', ['--sm-disable'], { stdio: 'ignore' })
  await sleep(800)
  host = await launchHost()
})
afterAll(async () => {
  await host?.stop()
  if (wm && wm.exitCode === null) wm.kill('SIGTERM')
})

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf'

async function wd(s: Session, method: string, path: string, body?: unknown): Promise<any> {
  const res = await fetch(`${s.base}/session/${s.id}${path}`, {
    method,
    headers: body === undefined ? undefined : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  })
  const json = (await res.json()) as any
  if (!res.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`)
  return json.value
}

async function find(s: Session, css: string): Promise<string> {
  return waitFor(async () => (await wd(s, 'POST', '/element', { using: 'css selector', value: css }))[ELEMENT], css)
}

// A real pointer click through WebDriver, not a synthetic DOM event.
async function click(s: Session, css: string): Promise<void> {
  await wd(s, 'POST', `/element/${await find(s, css)}/click`, {})
}

// A real pointer double-click races the window manager's move that the first press starts on the
// drag area (the second press is sometimes taken by the move), so the double-click itself is
// dispatched in the page; what it does to the window is still checked on the real window.
async function doubleClick(s: Session, css: string): Promise<void> {
  await find(s, css)
  await s.execute(
    "document.querySelector(arguments[0]).dispatchEvent(new MouseEvent('dblclick', { bubbles: true, detail: 2, button: 0 }))",
    css,
  )
}

const maximized = (s: Session, label?: string) => invokeOk(s, 'plugin:window|is_maximized', label ? { label } : {})
const waitState = (probe: () => Promise<boolean>, want: boolean, what: string) =>
  waitFor(async () => (await probe()) === want, what)

// Makes the running page identify itself as the Windows build, then re-routes so the title bar
// recomputes what it shows (it reads the platform whenever the route changes).
async function lookLikeWindows(s: Session, path: string) {
  await s.execute(`
    const ua = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/605.1.15 (KHTML, like Gecko)';
    Object.defineProperty(navigator, 'userAgent', { get: () => ua, configurable: true });
    Object.defineProperty(navigator, 'platform', { get: () => 'Win32', configurable: true });
    document.querySelector('#app').__vue_app__.config.globalProperties.$router.push(arguments[0]);`, path)
  await find(s, '.mz-titlebar-buttons')
}

describe('title bar on Linux', () => {
  it('shows a drag area without window buttons or menus, and double-click toggles maximize', async () => {
    const s = host.session
    await switchTo(s, labelIs('main'), 'main')
    await find(s, '.mz-titlebar .mz-titlebar-drag')
    const shown = await s.execute<{ buttons: number; menus: number; handles: number }>(`return {
      buttons: document.querySelectorAll('.mz-titlebar .mz-win-btn').length,
      menus: document.querySelectorAll('.mz-titlebar [role=menubar]').length,
      handles: document.querySelectorAll('.mz-resize-handle').length }`)
    expect(shown).toEqual({ buttons: 0, menus: 0, handles: 0 })

    const before = await s.windowRect()
    expect(await maximized(s)).toBe(false)
    await doubleClick(s, '.mz-titlebar-drag')
    await waitState(() => maximized(s), true, 'the window to maximize')
    const big = await waitFor(async () => {
      const r = await s.windowRect()
      return r.width > before.width ? r : undefined
    }, 'the maximized size')
    expect(big.height).toBeGreaterThanOrEqual(before.height)

    await doubleClick(s, '.mz-titlebar-drag')
    await waitState(() => maximized(s), false, 'the window to restore')
  })
})

describe('title bar window buttons (Windows layout, in the Linux host)', () => {
  it('maximize toggles, minimize iconifies the main window', async () => {
    const s = host.session
    await switchTo(s, labelIs('main'), 'main')
    await lookLikeWindows(s, '/legal/agreement')
    expect(await s.execute('return [...document.querySelectorAll(".mz-win-btn")].map(b => b.title)')).toEqual([
      '最小化',
      '最大化',
      '关闭',
    ])

    await click(s, '.mz-win-btn:nth-child(2)')
    await waitState(() => maximized(s), true, 'the maximize button to maximize')
    await click(s, '.mz-win-btn:nth-child(2)')
    await waitState(() => maximized(s), false, 'the same button to restore')

    // A WebDriver click waits for the page's next rendering, which an iconified window may never
    // give: the press is dispatched in the page, its effect checked on the real window.
    await find(s, '.mz-win-btn[title="最小化"]')
    await s.execute("document.querySelector('.mz-win-btn[title=\"最小化\"]').click()")
    await waitState(() => invokeOk(s, 'plugin:window|is_minimized'), true, 'the window to minimize')
    // Bring it back for the next test (focusing a window presents it).
    await invokeOk(s, 'plugin:window|set_focus')
    await waitState(() => invokeOk(s, 'plugin:window|is_minimized'), false, 'the window to come back')
  })

  it('the close button of a panel window closes that window only', async () => {
    const s = host.session
    await switchTo(s, labelIs('main'), 'main')
    const label = 'writing-panel-5-outline'
    await invokeOk(s, 'plugin:webview|create_webview_window', {
      options: { label, url: '/writing-panel/5/outline', title: '大纲', width: 700, height: 500, focus: true },
    })
    await switchTo(s, labelIs(label), 'the panel window')
    // Panel windows get the bar without the menu, on every platform.
    await find(s, '.mz-titlebar')
    await lookLikeWindows(s, '/legal/privacy')
    expect(await s.execute('return document.querySelectorAll(".mz-titlebar [role=menubar]").length')).toBe(0)
    // The window goes while WebDriver still waits on the click: it may answer "no such window".
    await click(s, '.mz-win-btn[title="关闭"]').catch((e) => {
      if (!String(e).includes('no such window')) throw e
    })

    await switchTo(s, labelIs('main'), 'main')
    await waitFor(async () => {
      const labels: string[] = await invokeOk(s, 'plugin:window|get_all_windows')
      return labels.length === 1 && labels[0] === 'main'
    }, 'the panel window to close')
    expect(await s.execute('return document.readyState')).toBe('complete')
  })
})
