// A host started with MZ_DEV=1 loads the interface from the development server and treats that
// origin as its own; the service origin setting reaches the page.
import { createServer, type Server } from 'node:http'
import type { AddressInfo } from 'node:net'

import { afterAll, beforeAll, describe, expect, it } from 'vitest'

import { waitFor } from '../support/webdriver'
import { invokeOk, labelIs, launchHost, type RunningHost, switchTo } from './host'

let host: RunningHost | undefined
let server: Server | undefined
let portBusy = false

beforeAll(async () => {
  server = createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' })
    // In the in-app browser, the same address stores something of its own.
    const store = req.url === '/outside' ? `<script>localStorage.setItem('mzprobe', 'from-browser')</script>` : ''
    res.end(`<!doctype html><title>dev</title><p>${req.url}</p>${store}`)
  })
  portBusy = await new Promise<boolean>((resolve) => {
    server!.once('error', () => resolve(true))
    server!.listen(4414, '127.0.0.1', () => resolve(false))
  })
  if (portBusy) return
  host = await launchHost({ MZ_DEV: '1', MZ_SERVICE_ORIGIN: 'http://127.0.0.1:5999/' })
})
afterAll(async () => {
  await host?.stop()
  if (!portBusy) await new Promise((r) => server?.close(r))
})

describe('development origin', () => {
  it('gives the development page the bridge and the service origin', async (ctx) => {
    if (portBusy || !host) {
      ctx.skip()
      return
    }
    const s = host.session
    expect(await s.url()).toBe('http://127.0.0.1:4414/index.html')
    expect(await s.execute('return window.__MZ_IPC__.serviceOrigin')).toBe('http://127.0.0.1:5999')
    expect(await invokeOk(s, 'plugin:window|get_all_windows')).toEqual(['main'])
    expect(await invokeOk(s, 'plugin:app|identifier')).toBe('com.mozhan.writing')
    // The in-app browser at the very origin of the interface shares no storage with it.
    await s.execute("localStorage.setItem('mzapp', 'from-app')")
    await invokeOk(s, 'open_in_app_browser', { url: 'http://127.0.0.1:4414/outside', title: null })
    await switchTo(s, "location.pathname === '/outside'", 'the in-app browser')
    await waitFor(() => s.execute<boolean>("return localStorage.getItem('mzprobe') === 'from-browser'"), 'the outside page storage')
    expect(await s.execute("return localStorage.getItem('mzapp')")).toBeNull()
    await switchTo(s, labelIs('main'), 'main')
    expect(await s.execute("return localStorage.getItem('mzprobe')")).toBeNull()
    // Another port of the same host is not the development origin: asked for in the main window,
    // it opens in the in-app browser, without any bridge.
    const other = createServer((_req, res) => {
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' })
      res.end('<!doctype html><title>other port</title>')
    })
    await new Promise<void>((r) => other.listen(0, '127.0.0.1', () => r()))
    try {
      const otherUrl = `http://127.0.0.1:${(other.address() as AddressInfo).port}/`
      await s.execute('location.href = arguments[0]', otherUrl)
      await switchTo(s, `location.href === ${JSON.stringify(otherUrl)}`, 'the other port in the in-app browser')
      expect(await s.execute('return typeof window.__MZ_IPC__')).toBe('undefined')
      await switchTo(s, labelIs('main'), 'main')
      expect(await s.execute('return location.origin')).toBe('http://127.0.0.1:4414')
    } finally {
      await new Promise((r) => other.close(r))
    }
    // The embedded scheme is not the interface's origin in this mode: no bridge there.
    await s.navigate('mz://app/index.html')
    expect(await s.execute('return location.protocol')).toBe('mz:')
    expect(await s.execute('return typeof window.__MZ_IPC__')).toBe('undefined')
  })
})
