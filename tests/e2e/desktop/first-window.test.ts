// The first screen a person sees: the host started exactly as `make run` starts it (scripts/run.sh
// with its local service, a new empty HOME, no navigation by the test) shows the home page in the
// main window, and a detached panel window shows its panel; both checked on a real X screenshot.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'

import { register, sessionValue } from '../support/accounts'
import { captureScreen, type ColourStats, colourStats, startVirtualScreen, type VirtualScreen } from '../support/screen'
import { type Session, waitFor } from '../support/webdriver'
import { bridgeReady, invokeOk, labelIs, launchHost, type RunningHost, switchTo } from './host'

let host: RunningHost

beforeAll(async () => {
  host = await launchHost({}, { asMakeRun: true })
})
afterAll(async () => {
  await host?.stop()
})

// The visible text of the routed page area, if its first text-bearing element is really on
// screen: inside the window and not covered by anything (a mask, a dialog).
const visiblePageText = (area: string) => `
  const area = document.querySelector(${JSON.stringify(area)});
  if (!area) return null;
  const text = area.innerText.trim();
  if (!text) return null;
  const walker = document.createTreeWalker(area, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    if (!n.textContent.trim()) continue;
    const range = document.createRange();
    range.selectNodeContents(n);
    const r = range.getBoundingClientRect();
    if (r.width < 1 || r.height < 1) continue;
    const x = r.left + Math.min(r.width / 2, 4), y = r.top + r.height / 2;
    if (x < 0 || y < 0 || x > innerWidth || y > innerHeight) continue;
    const hit = document.elementFromPoint(x, y);
    if (hit && (hit === n.parentElement || n.parentElement.contains(hit) || hit.contains(n.parentElement))) return text;
  }
  return null;`

// Screenshots of the window until it shows more than a flat surface: the web process paints a
// moment after the page's text is in place, later still on a loaded machine.
// A window with only its title bar painted still has one colour on about 97 % of its surface.
async function paintedWindow(s: Session, what: string, least: { colours: number; maxShare: number }) {
  const rect = await s.windowRect()
  let last: ColourStats | undefined
  try {
    return await waitFor(async () => {
      last = colourStats(captureScreen(rect))
      return last.colours > least.colours && last.dominantShare < least.maxShare ? { rect, stats: last } : undefined
    }, what, 30_000)
  } catch (e) {
    throw new Error(`${String(e)}; last screenshot: ${JSON.stringify(last)}`)
  }
}

describe('the first window', () => {
  it('shows the home page within a few seconds, without any navigation', async () => {
    const s = host.session
    const text = await waitFor(() => s.execute<string | null>(visiblePageText('main.mz-page-area')), 'the home page text', 8000)
    expect(text.length).toBeGreaterThan(1)
    expect(await s.execute('return location.pathname')).toBe('/novel')
  })

  it('paints the window: a real screenshot of it is not one flat colour', async () => {
    const s = host.session
    await switchTo(s, labelIs('main'), 'main')
    const { rect, stats } = await paintedWindow(s, 'the main window painted', { colours: 200, maxShare: 0.9 })
    expect(rect.width).toBeGreaterThanOrEqual(1100)
    expect(stats.pixels).toBe(rect.width * rect.height)
  })

  it('opens at 1440 × 960 inside the screen, the program\u2019s title on the window', async () => {
    const s = host.session
    const inner = await s.execute<{ w: number; h: number; sw: number; sh: number }>(
      'return { w: innerWidth, h: innerHeight, sw: screen.width, sh: screen.height }',
    )
    expect([inner.w, inner.h]).toEqual([1440, 960])
    const rect = await s.windowRect()
    expect(rect.x).toBeGreaterThanOrEqual(0)
    expect(rect.y).toBeGreaterThanOrEqual(0)
    expect(rect.x + rect.width).toBeLessThanOrEqual(inner.sw)
    expect(rect.y + rect.height).toBeLessThanOrEqual(inner.sh)
    expect(await invokeOk(s, 'plugin:window|title')).toBe('墨栈码字')
  })

  it('a detached panel window shows its panel, also on the screen', async () => {
    const s = host.session
    await switchTo(s, labelIs('main'), 'main')
    // Signed in as the interface keeps it; the panel is then opened as the writing page does.
    const tokens = await register(host.serviceOrigin)
    await s.execute("localStorage.setItem('mz-user', arguments[0])", await sessionValue(host.serviceOrigin, tokens))
    const label = 'writing-panel-9-character'
    await invokeOk(s, 'plugin:webview|create_webview_window', {
      options: { label, url: '/writing-panel/9/character', title: '角色', width: 480, height: 640, minWidth: 320, minHeight: 400, center: true },
    })
    await switchTo(s, labelIs(label), 'the panel window')
    expect(await bridgeReady(s)).toBe(label)
    const text = await waitFor(() => s.execute<string | null>(visiblePageText('.mz-panel-window')), 'the panel text', 8000)
    expect(text).toContain('角色')
    // The character panel of a book without characters is mostly its background: the colours of its
    // text and controls tell a painted window from a blank one.
    const { rect, stats } = await paintedWindow(s, 'the panel window painted', { colours: 100, maxShare: 0.985 })
    expect(stats.pixels).toBe(rect.width * rect.height)
  })
})

describe('the first window on a small screen', () => {
  let small: VirtualScreen
  let host: RunningHost

  beforeAll(async () => {
    small = await startVirtualScreen(1366, 768)
    host = await launchHost({ DISPLAY: small.display })
  })
  afterAll(async () => {
    await host?.stop()
    await small?.stop()
  })

  it('fits the screen, no smaller than its minimum size', async () => {
    const s = host.session
    const inner = await s.execute<{ w: number; h: number }>('return { w: innerWidth, h: innerHeight }')
    expect(inner.w).toBe(1366)
    expect(inner.h).toBeGreaterThanOrEqual(720)
    expect(inner.h).toBeLessThan(768)
    const rect = await s.windowRect()
    expect(rect.x + rect.width).toBeLessThanOrEqual(1366)
    expect(rect.y + rect.height).toBeLessThanOrEqual(768)
  })
})
