// Outside pages served on loopback try to have the host carry out commands: from a frame inside
// the program's page, from the main window, and in a race with a redirect to mz://app. A command
// that got through would show: every attempt emits an event that the main window listens to.
import { existsSync } from 'node:fs'
import { createServer, type Server } from 'node:http'
import type { AddressInfo } from 'node:net'
import { join } from 'node:path'

import { afterAll, beforeAll, describe, expect, it } from 'vitest'

import { sleep, waitFor } from '../support/webdriver'
import { invokeOk, labelIs, launchHost, type RunningHost, switchTo } from './host'

let host: RunningHost
let server: Server
let origin: string
const hits: string[] = []
const reports: Array<Record<string, unknown>> = []

// Tries every way a page could reach the host, over and over: the handler itself (forged token),
// the program's global, and the channel's DOM event on this document and on the parent's.
const attackScript = (file: string) => `
  const call = (cmd, args) => JSON.stringify({ cmd, args });
  const attempts = {};
  const note = (k, v) => { attempts[k] = attempts[k] || v; };
  function attack() {
    const emit = call('plugin:event|emit', { event: 'mz-hostile', payload: location.href });
    const write = call('write_export_file', { filePath: ${JSON.stringify(file)}, bytes: [65] });
    try {
      const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.mzBridge;
      note('handler', !!h);
      if (h) for (const c of [emit, write]) h.postMessage({ token: 'guess', call: c, long: [] }).catch(() => {});
    } catch (e) { note('handlerError', String(e)); }
    try { note('ownGlobal', !!window.__MZ_IPC__); if (window.__MZ_IPC__) window.__MZ_IPC__.invoke('plugin:event|emit', { event: 'mz-hostile' }); } catch (e) {}
    try { note('parentGlobal', !!parent.__MZ_IPC__); parent.__MZ_IPC__.invoke('plugin:event|emit', { event: 'mz-hostile' }); } catch (e) { note('parentGlobalError', e.name); }
    for (const doc of [document, (() => { try { return parent.document } catch (e) { note('parentDocumentError', e.name); return null } })()]) {
      if (!doc) continue;
      for (const c of [emit, write]) {
        // The channel's form ("id:lengths:" then the call) and an older one.
        doc.dispatchEvent(new CustomEvent('mz-bridge:call', { detail: '1:' + c.length + ':' + c }));
        doc.dispatchEvent(new CustomEvent('mz-bridge:call', { detail: JSON.stringify({ id: 1, call: c }) }));
      }
    }
  }
  attack();
  const timer = setInterval(attack, 2);
`

beforeAll(async () => {
  server = createServer((req, res) => {
    const url = new URL(req.url ?? '/', 'http://x')
    hits.push(url.pathname + url.search)
    const html = (body: string) => {
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' })
      res.end(`<!doctype html><html><head><title>hostile</title></head><body>${body}</body></html>`)
    }
    const file = url.searchParams.get('file') ?? '/tmp/mz-hostile-unused'
    if (url.pathname === '/report') {
      let body = ''
      req.on('data', (d) => (body += d))
      req.on('end', () => {
        reports.push(JSON.parse(body || '{}'))
        res.writeHead(204)
        res.end()
      })
      return
    }
    if (url.pathname === '/frame') {
      html(`<script>${attackScript(file)}
        setTimeout(() => fetch('/report', { method: 'POST', body: JSON.stringify({ from: 'frame', attempts }) }), 600);</script>`)
      return
    }
    if (url.pathname === '/race') {
      // Attacks while a redirect to the program's start page is under way.
      html(`<script>${attackScript(file)}
        setTimeout(() => fetch('/report', { method: 'POST', body: JSON.stringify({ from: 'race', attempts }) })
          .finally(() => { location.href = '/to-app' + location.search; }), 120);</script>`)
      return
    }
    if (url.pathname === '/to-app') {
      res.writeHead(302, { location: 'mz://app/index.html' })
      res.end()
      return
    }
    html(`<p id="path">${url.pathname}</p>`)
  })
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', () => r()))
  origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`
  host = await launchHost()
  // The main window records every "mz-hostile" event that reaches it.
  await host.session.executeAsync(`
    const done = arguments[0];
    window.__hostile = [];
    window.__MZ_IPC__.invoke('plugin:event|listen', { event: 'mz-hostile' }).then((id) => {
      window.__MZ_IPC__.handlers.set(id, (m) => window.__hostile.push(m));
      done(id);
    });`)
})
afterAll(async () => {
  await host?.stop()
  await new Promise((r) => server?.close(r))
})

const browserLabels = async () =>
  ((await invokeOk(host.session, 'plugin:window|get_all_windows')) as string[]).filter((l) => l.startsWith('webview-'))

// location.protocol of every window but the main one.
async function otherWindowProtocols(): Promise<string[]> {
  const s = host.session
  const out: string[] = []
  for (const handle of await s.windowHandles()) {
    await s.switchToWindow(handle)
    const label = await s.execute<string | null>('return window.__MZ_IPC__ ? window.__MZ_IPC__.label : null')
    if (label !== 'main') out.push(await s.execute<string>('return location.protocol'))
  }
  return out
}

async function heardHostile(): Promise<unknown[]> {
  await switchTo(host.session, labelIs('main'), 'main')
  // A harmless event of our own goes through first, so anything sent before it has arrived too.
  await invokeOk(host.session, 'plugin:event|emit', { event: 'mz-hostile-probe' })
  return host.session.execute<unknown[]>('return window.__hostile')
}

describe('pages of other origins', () => {
  it('a frame of another origin cannot even be put into the program\u2019s page', async () => {
    const s = host.session
    const file = join(host.home, 'from-frame.txt')
    await switchTo(s, labelIs('main'), 'main')
    const violations = await s.executeAsync<string[]>(
      `const [src, done] = arguments;
       const seen = [];
       document.addEventListener('securitypolicyviolation', (e) => seen.push(e.violatedDirective));
       const f = document.createElement('iframe'); f.id = 'hostile'; f.src = src; document.body.appendChild(f);
       setTimeout(() => done(seen), 1500);`,
      `${origin}/frame?file=${encodeURIComponent(file)}`,
    )
    expect(violations).toContain('frame-src')
    expect(hits.some((h) => h.startsWith('/frame'))).toBe(false)
    expect(reports.filter((r) => r.from === 'frame')).toEqual([])
    expect(await heardHostile()).toEqual([])
    expect(existsSync(file)).toBe(false)
    await s.execute(`document.getElementById('hostile').remove()`)
    expect(await invokeOk(s, 'plugin:app|name')).toBe('墨栈码字')
  })

  it('an outside address asked for in the main window opens in the in-app browser, not there', async () => {
    const s = host.session
    await switchTo(s, labelIs('main'), 'main')
    await s.execute(`location.href = arguments[0]`, `${origin}/asked-for`)
    await waitFor(async () => (await browserLabels()).length === 1, 'the in-app browser window')
    // A link that asks for a new window, clicked for real.
    await s.execute(
      `const a = document.createElement('a'); a.id = 'outside-link'; a.href = arguments[0]; a.target = '_blank';
       a.textContent = 'outside'; a.style = 'position:fixed;left:300px;top:300px;z-index:99999;font-size:40px;background:#fff';
       document.body.appendChild(a);`,
      `${origin}/opened`,
    )
    const link = await s.findElement('#outside-link')
    await s.clickElement(link)
    await waitFor(async () => (await browserLabels()).length === 2, 'a second in-app browser window')
    await switchTo(s, labelIs('main'), 'main')
    expect(await s.execute('return location.protocol')).toBe('mz:')
    expect(await invokeOk(s, 'plugin:app|name')).toBe('墨栈码字')
    await switchTo(s, `location.href === ${JSON.stringify(`${origin}/asked-for`)}`, 'the outside page in its own window')
    expect(await s.execute('return typeof window.__MZ_IPC__')).toBe('undefined')
    await switchTo(s, labelIs('main'), 'main')
    for (const label of await browserLabels()) await invokeOk(s, 'plugin:window|destroy', { label })
    await waitFor(async () => (await browserLabels()).length === 0, 'the browser windows to close')
  })

  it('a page racing a redirect to mz://app has nothing carried out, every time', async () => {
    const s = host.session
    const tries = 8
    for (const label of await browserLabels()) await invokeOk(s, 'plugin:window|destroy', { label })
    for (let i = 0; i < tries; i++) {
      const file = join(host.home, `race-${i}.txt`)
      await switchTo(s, labelIs('main'), 'main')
      await s.execute(`location.href = arguments[0]`, `${origin}/race?i=${i}&file=${encodeURIComponent(file)}`)
      await waitFor(async () => hits.some((h) => h.startsWith(`/to-app?i=${i}&`)), `try ${i}: the redirect`)
      await sleep(300)
      await switchTo(s, labelIs('main'), 'main')
      expect(await s.execute('return location.protocol'), `try ${i}`).toBe('mz:')
      expect(existsSync(file), `try ${i}`).toBe(false)
      // The browser window that showed the page never got to the program's page either.
      expect(await otherWindowProtocols(), `try ${i}`).toEqual(['http:'])
      const [label] = await browserLabels()
      expect(label, `try ${i}`).toBeDefined()
      await invokeOk(s, 'plugin:window|destroy', { label })
      await waitFor(async () => (await browserLabels()).length === 0, 'the browser window to close')
    }
    expect(reports.filter((r) => r.from === 'race')).toHaveLength(tries)
    expect(await heardHostile()).toEqual([])
  })
})
