// A detached reference panel in the desktop host, signed in against a real mz-service: the window
// opens at its panel address, is found again instead of made twice, and its dock request reaches
// the main window before the panel window goes. Popped out from the writing page, the character
// panel is a native window of its own, and a name typed there is highlighted in the main window's
// chapter.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'

import { type RunningService, startService } from '../support/service'
import { type Session, waitFor } from '../support/webdriver'
import { bridgeReady, invokeOk, labelIs, launchHost, type RunningHost, switchTo } from './host'

let service: RunningService
let host: RunningHost

beforeAll(async () => {
  service = await startService({ env: { MZ_SERVICE_INVITE_REQUIRED: 'false' } })
  host = await launchHost({ MZ_SERVICE_ORIGIN: service.origin })
})
afterAll(async () => {
  await host?.stop()
  await service?.stop()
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

// Clicks the first element matching `css` whose text (or, for an icon button, accessible name) is
// `text`, with a real WebDriver click.
async function clickText(s: Session, css: string, text: string): Promise<void> {
  const id = await waitFor(async () => {
    const found: any[] = await wd(s, 'POST', '/elements', { using: 'css selector', value: css })
    for (const el of found) {
      if ((await wd(s, 'GET', `/element/${el[ELEMENT]}/text`)).trim() === text) return el[ELEMENT] as string
      if ((await wd(s, 'GET', `/element/${el[ELEMENT]}/attribute/aria-label`)) === text) return el[ELEMENT] as string
    }
    return undefined
  }, `${css} "${text}"`)
  await wd(s, 'POST', `/element/${id}/click`, {}).catch((e) => {
    // A click that closes its own window may be answered with "no such window".
    if (!String(e).includes('no such window')) throw e
  })
}

async function signIn(s: Session): Promise<{ token: string; refreshToken: string }> {
  const phone = `139${String(Date.now()).slice(-8)}`
  const res = await fetch(`${service.origin}/api/user/login/register`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ phone, password: 'secret-123', loginPlatform: 'web' }),
  })
  const body = (await res.json()) as { data?: { token: string; refreshToken: string } }
  if (!body.data?.token) throw new Error(`registration failed: ${JSON.stringify(body)}`)
  const user = { ...body.data, isLoggedIn: true, userInfo: { nickname: '执笔', avatar: '', points: 0 } }
  await s.execute("localStorage.setItem('mz-user', arguments[0])", JSON.stringify(user))
  return body.data
}

async function api(token: string, path: string, body?: unknown, method = 'POST'): Promise<any> {
  const res = await fetch(`${service.origin}/api${path}`, {
    method,
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
    body: body === undefined ? undefined : JSON.stringify(body),
  })
  const json = (await res.json()) as { code: number; data: any; msg: string }
  if (json.code !== 200) throw new Error(`${path}: ${json.msg}`)
  return json.data
}

// The request the interface makes for a reference panel of book 42, tool "character".
const label = 'writing-panel-42-character'
const request = {
  label,
  url: '/writing-panel/42/character?title=' + encodeURIComponent('角色《长夜》'),
  title: '角色《长夜》',
  width: 420,
  height: 720,
  minWidth: 320,
  minHeight: 400,
  center: true,
  resizable: true,
  focus: true,
}

// What the interface does to open a panel: focus the window with that label, or create it.
async function openOrFocus(s: Session): Promise<'focused' | 'created'> {
  const labels: string[] = await invokeOk(s, 'plugin:window|get_all_windows')
  if (labels.includes(label)) {
    await invokeOk(s, 'plugin:window|set_focus', { label })
    return 'focused'
  }
  await invokeOk(s, 'plugin:webview|create_webview_window', { options: request })
  return 'created'
}

describe('panel window', () => {
  it('opens signed in at its panel address, once', async () => {
    const s = host.session
    await switchTo(s, labelIs('main'), 'main')
    await signIn(s)
    expect(await openOrFocus(s)).toBe('created')

    await switchTo(s, labelIs(label), 'the panel window')
    expect(await bridgeReady(s)).toBe(label)
    // The panel page, not the home page the sign-in guard would send a signed-out window to.
    await waitFor(() => s.execute<boolean>("return !!document.querySelector('.mz-panel-window[data-tool=character]')"), 'the panel page')
    expect(new URL(await s.url()).pathname).toBe('/writing-panel/42/character')
    const heading = await waitFor(() => s.execute<string | null>("return document.querySelector('.mz-panel-window .mz-ref-title')?.textContent.trim() ?? null"), 'the panel heading')
    expect(heading).toBe('角色')
    expect(await waitFor(async () => ((await s.title()) === '角色《长夜》' ? true : undefined), 'the window title')).toBe(true)
    // The title bar is there, without the menu bar.
    expect(await s.execute("return [!!document.querySelector('.mz-titlebar'), document.querySelectorAll('.mz-titlebar [role=menubar]').length]")).toEqual([true, 0])

    // Opening the same panel again focuses the existing window.
    await switchTo(s, labelIs('main'), 'main')
    expect(await openOrFocus(s)).toBe('focused')
    expect((await invokeOk(s, 'plugin:window|get_all_windows')).sort()).toEqual(['main', label].sort())
    expect((await s.windowHandles()).length).toBe(2)
  })

  it('docking broadcasts to the main window, then closes the panel window', async () => {
    const s = host.session
    await switchTo(s, labelIs('main'), 'main')
    await s.executeAsync(`
      const done = arguments[0];
      window.__dock = [];
      window.__MZ_IPC__.invoke('plugin:event|listen', { event: 'mz-writing-panel-dock' }).then((id) => {
        window.__MZ_IPC__.handlers.set(id, (m) => window.__dock.push(m));
        done(id);
      });`)

    await switchTo(s, labelIs(label), 'the panel window')
    await clickText(s, '.mz-panel-window button', '收回侧栏')

    await switchTo(s, labelIs('main'), 'main')
    const got = await waitFor(async () => {
      const d = await s.execute<any[]>('return window.__dock')
      return d.length ? d : undefined
    }, 'the dock event in the main window')
    expect(got).toHaveLength(1)
    expect(got[0]).toMatchObject({ event: 'mz-writing-panel-dock', payload: { bookId: '42', toolId: 'character' }, source: label })
    await waitFor(async () => {
      const labels: string[] = await invokeOk(s, 'plugin:window|get_all_windows')
      return labels.length === 1 && labels[0] === 'main'
    }, 'the panel window to close')
  })

  it('opened signed out, shows the home page with the sign-in dialog inside the panel window', async () => {
    const s = host.session
    await switchTo(s, labelIs('main'), 'main')
    await s.execute("localStorage.removeItem('mz-user')")
    const outline = 'writing-panel-42-outline'
    await invokeOk(s, 'plugin:webview|create_webview_window', {
      options: { ...request, label: outline, url: '/writing-panel/42/outline', title: '大纲' },
    })
    await switchTo(s, labelIs(outline), 'the signed-out panel window')
    const shown = await waitFor(
      () =>
        s.execute<{ path: string; panel: boolean } | null>(`
          const dialog = document.querySelector('[data-test=login-dialog]');
          if (!dialog || !dialog.offsetParent) return null;
          return { path: location.pathname, panel: !!document.querySelector('.mz-panel-window') }`),
      'the sign-in dialog in the panel window',
    )
    expect(shown.panel).toBe(false)
    expect(shown.path).not.toContain('/writing-panel/')
    // Only that window shows it; the main window is where it was.
    await switchTo(s, labelIs('main'), 'main')
    expect(await s.execute("return !!document.querySelector('[data-test=login-dialog]')?.offsetParent")).toBe(false)
    await invokeOk(s, 'plugin:window|destroy', { label: outline })
  })

  it('pops the character panel out of the writing page into its own window; a name typed there is marked in the chapter', async () => {
    const s = host.session
    await switchTo(s, labelIs('main'), 'main')
    const { token } = await signIn(s)
    const book = await api(token, '/writing/book/bookAdd', { title: '雪原' })
    await api(token, '/writing/volume/volumeAdd', { bookId: book.id, title: '第一卷', summary: '' })
    const [volume] = await api(token, `/writing/volume/volumeTree?bookId=${book.id}`, undefined, 'GET')
    const chapter = await api(token, '/writing/chapter/chapterAdd', { bookId: book.id, title: '雪夜', volumeId: String(volume.id) })
    const text = '林墨推开木门，门外是一片白茫茫的雪原。'
    await api(token, '/writing/chapter/chapterSaveContent', {
      id: chapter.id, title: '雪夜', textContent: text, expectedVersion: 0,
      contentJson: { type: 'doc', content: [{ type: 'paragraph', content: [{ type: 'text', text }] }] },
    })
    await s.navigate(`mz://app/writing/${book.id}`)
    await waitFor(() => s.execute<boolean>("return document.querySelector('[data-test=chapter-body] .ProseMirror p')?.textContent === arguments[0]", text), 'the chapter in the editor')
    expect(await s.execute('return document.querySelectorAll(".mz-entity").length')).toBe(0)

    // The character tool, then "新窗口打开": a native window with the panel's label.
    await s.clickElement(await s.findElement('[data-test="rail-character"]'))
    await s.clickElement(await waitFor(() => s.findElement('[data-test="right-panel"] [data-test="panel-popout"]').catch(() => undefined), 'the pop-out button'))
    const panelLabel = `writing-panel-${book.id}-character`
    await waitFor(async () => ((await invokeOk(s, 'plugin:window|get_all_windows')) as string[]).includes(panelLabel) || undefined, 'the panel window')
    await waitFor(async () => (await s.execute<number>("return document.querySelectorAll('[data-test=right-panel]').length")) === 0 || undefined, 'the side panel to close')

    // A character made and named in that window.
    await switchTo(s, labelIs(panelLabel), 'the panel window')
    await s.clickElement(await waitFor(() => s.findElement('[data-test="character-panel"] [data-test="add-item"]').catch(() => undefined), 'the add button'))
    await waitFor(() => s.execute<boolean>("return document.querySelector('[data-test=character-name]')?.value === '新角色'"), 'the new character')
    // Typed as an input method would commit it (the driver's keys cover no Chinese), then left.
    await s.execute(`
      const el = document.querySelector('[data-test=character-name]');
      el.focus();
      el.value = '林墨';
      el.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText', data: '林墨' }));
      el.blur();`)
    await waitFor(() => s.execute<boolean>("return document.querySelector('[data-test=bible-item]')?.textContent.trim() === '林墨'"), 'the renamed character in the list')

    // The main window hears of the change and marks the name.
    await switchTo(s, labelIs('main'), 'main')
    const marks = await waitFor(async () => {
      const found = await s.execute<string[]>("return [...document.querySelectorAll('[data-test=chapter-body] .mz-entity')].map((m) => m.textContent)")
      return found.length ? found : undefined
    }, 'the name marked in the main window')
    expect(marks).toEqual(['林墨'])
    await invokeOk(s, 'plugin:window|destroy', { label: panelLabel })
  })
})
