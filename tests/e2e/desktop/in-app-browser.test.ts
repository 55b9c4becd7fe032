// The in-app browser: one window per address, the title follows the page, and the outside page
// can call nothing.
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { createServer, type Server } from 'node:http'
import type { AddressInfo } from 'node:net'
import { tmpdir } from 'node:os'
import { join } from 'node:path'

import { afterAll, beforeAll, describe, expect, it } from 'vitest'

import { waitFor } from '../support/webdriver'
import { invoke, invokeOk, labelIs, launchHost, type RunningHost, switchTo } from './host'

let host: RunningHost
let server: Server
let origin: string
const cookiesSeen: string[] = []
// A stand-in for the desktop opener that records each argument vector it was started with.
const fakeBin = mkdtempSync(join(tmpdir(), 'mz-opener-'))
const openerLog = join(fakeBin, 'calls.log')
writeFileSync(
  join(fakeBin, 'xdg-open'),
  `#!/bin/sh\nfor a in "$@"; do printf '%s\\037' "$a"; done >> '${openerLog}'\necho >> '${openerLog}'\n`,
)
chmodSync(join(fakeBin, 'xdg-open'), 0o755)

beforeAll(async () => {
  server = createServer((req, res) => {
    if (req.url === '/set-cookie') {
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'set-cookie': 'mzprobe=from-browser; Path=/; Max-Age=3600' })
      res.end(`<!doctype html><title>cookie</title><script>localStorage.setItem('mzprobe', 'from-browser')</script>`)
      return
    }
    if (req.url === '/echo') {
      cookiesSeen.push(req.headers.cookie ?? '')
      res.writeHead(200, { 'access-control-allow-origin': 'mz://app', 'access-control-allow-credentials': 'true' })
      res.end('ok')
      return
    }
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' })
    res.end(`<!doctype html><html><head><title>外部页面</title></head><body><p id="path">${req.url}</p>
      <script>setTimeout(() => { document.title = '标题已更新' }, 300)</script></body></html>`)
  })
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', () => r()))
  origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`
  // The test server stands in for the writing service too: a page of the service's own host shown
  // in the in-app browser must not be able to plant cookies the program then sends there.
  host = await launchHost({ PATH: `${fakeBin}:${process.env.PATH}`, MZ_SERVICE_ORIGIN: origin })
})
afterAll(async () => {
  await host?.stop()
  await new Promise((r) => server?.close(r))
  rmSync(fakeBin, { recursive: true, force: true })
})

const openerCalls = () =>
  existsSync(openerLog)
    ? readFileSync(openerLog, 'utf8')
        .split('\n')
        .filter(Boolean)
        .map((line) => line.split('\x1f').slice(0, -1))
    : []

const browserLabels = async () =>
  ((await invokeOk(host.session, 'plugin:window|get_all_windows')) as string[]).filter((l) => l.startsWith('webview-'))

describe('in-app browser', () => {
  it('opens one window per address and focuses it the second time', async () => {
    const s = host.session
    await switchTo(s, labelIs('main'), 'main')
    // Surrounding spaces and an upper-case scheme and host normalise to the same address.
    expect(await invokeOk(s, 'open_in_app_browser', { url: `${origin}/forum?a=1`, title: '  龙空社区  ' })).toBeNull()
    const first = await waitFor(async () => ((await browserLabels()).length ? browserLabels() : undefined), 'the browser window')
    expect(first).toHaveLength(1)
    expect(first[0]).toMatch(/^webview-\d+$/)

    const upper = `  ${origin.replace('http://', 'HTTP://')}/forum?a=1 `
    expect(await invokeOk(s, 'open_in_app_browser', { url: upper, title: null })).toBeNull()
    await new Promise((r) => setTimeout(r, 500))
    expect(await browserLabels()).toEqual(first)

    // Another address is another window.
    await invokeOk(s, 'open_in_app_browser', { url: `${origin}/other`, title: '' })
    await waitFor(async () => (await browserLabels()).length === 2, 'a second browser window')
  })

  it('titles the window from the page once it has loaded', async () => {
    const s = host.session
    const [label] = (await browserLabels()).filter(async () => true)
    const labels = await browserLabels()
    const titles = await waitFor(async () => {
      const t = await Promise.all(labels.map((l) => invokeOk(s, 'plugin:window|title', { label: l })))
      return t.every((x) => x === '标题已更新') ? t : undefined
    }, 'window titles from the pages')
    expect(titles).toEqual(['标题已更新', '标题已更新'])
    expect(label).toBeDefined()
  })

  it('gives the outside page no bridge and nothing to post a message to', async () => {
    const s = host.session
    await switchTo(s, `location.href === ${JSON.stringify(`${origin}/forum?a=1`)}`, 'the browser window')
    expect(await s.execute('return typeof window.__MZ_IPC__')).toBe('undefined')
    expect(await s.execute('return typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.mzBridge)')).toBe('undefined')
    // Not even the program's own page has the handler in its script world: only the bridge's
    // channel, in a world of its own, can post to the host.
    await switchTo(s, labelIs('main'), 'main')
    expect(await s.execute('return typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.mzBridge)')).toBe('undefined')
    expect(await invokeOk(s, 'plugin:app|name')).toBe('墨栈码字')
  })

  it('keeps the outside page away from the program\u2019s own files', async () => {
    const s = host.session
    await switchTo(s, `location.href === ${JSON.stringify(`${origin}/forum?a=1`)}`, 'the browser window')
    await s.execute(`location.href = 'mz://app/index.html'`)
    await new Promise((r) => setTimeout(r, 800))
    expect(await s.execute('return location.origin')).toBe(origin)
    expect(await s.execute('return typeof window.__MZ_IPC__')).toBe('undefined')
    // Neither as a picture, nor as a script, nor fetched.
    const loads = await s.executeAsync<string[]>(`
      const done = arguments[0];
      const out = [];
      const img = new Image();
      img.onload = () => out.push('image loaded'); img.onerror = () => out.push('image refused');
      img.src = 'mz://app/logo.png';
      const script = document.createElement('script');
      script.onload = () => out.push('script loaded'); script.onerror = () => out.push('script refused');
      script.src = 'mz://app/index.html';
      document.head.appendChild(script);
      fetch('mz://app/index.html').then(() => out.push('fetch answered'), () => out.push('fetch refused'));
      setTimeout(() => done(out.sort()), 1500);`)
    expect(loads).toEqual(['fetch refused', 'image refused', 'script refused'])
  })

  it('keeps what an outside page stores away from the program and off the disk', async () => {
    const s = host.session
    await switchTo(s, labelIs('main'), 'main')
    await invokeOk(s, 'open_in_app_browser', { url: `${origin}/set-cookie`, title: null })
    await switchTo(s, `location.href === ${JSON.stringify(`${origin}/set-cookie`)}`, 'the browser window')
    // The page itself has what it stored.
    await waitFor(() => s.execute<boolean>("return localStorage.getItem('mzprobe') === 'from-browser'"), 'the page storage')
    expect(await s.execute('return document.cookie')).toBe('mzprobe=from-browser')
    // The program's page asks the same host with credentials: no cookie of the browser's goes along.
    await switchTo(s, labelIs('main'), 'main')
    const status = await s.executeAsync<string>(
      `const done = arguments[1]; fetch(arguments[0], { credentials: 'include' }).then((r) => done(String(r.status)), (e) => done('ERR ' + e))`,
      `${origin}/echo`,
    )
    expect(status).toBe('200')
    expect(cookiesSeen).toEqual([''])
    // Nothing of it reaches the program's cookie file.
    await new Promise((r) => setTimeout(r, 1500))
    const cookieFile = join(host.dataHome, 'com.mozhan.writing', 'cookies.sqlite')
    if (existsSync(cookieFile)) expect(readFileSync(cookieFile).includes('mzprobe')).toBe(false)
  })

  it('hands outside links and the backup folder to the desktop opener as one argument each', async () => {
    const s = host.session
    await switchTo(s, labelIs('main'), 'main')
    const tricky = `${origin}/a b?q=$(touch /tmp/x);echo`
    expect(await invokeOk(s, 'open_external_url', { url: tricky })).toBeNull()
    const folder = join(host.home, 'Backups; rm -rf ~')
    mkdirSync(folder)
    expect(await invokeOk(s, 'open_backup_dir', { path: folder })).toBeNull()
    const calls = await waitFor(async () => (openerCalls().length >= 2 ? openerCalls() : undefined), 'two opener calls')
    expect(calls).toEqual([[`${origin}/a%20b?q=$(touch%20/tmp/x);echo`], [`file://${encodeURI(folder).replace(/;/g, '%3B')}`]])
  })

  it('opens only existing folders given by their full path as the backup folder', async () => {
    const s = host.session
    const before = openerCalls().length
    for (const path of ['https://example.invalid/', 'mailto:someone@example.invalid', 'backups', join(host.home, 'missing')]) {
      const r = await invoke(s, 'open_backup_dir', { path })
      expect(r.ok, path).toBe(false)
    }
    await new Promise((r) => setTimeout(r, 300))
    expect(openerCalls().length).toBe(before)
    expect(existsSync(join(host.home, 'missing'))).toBe(false)
    // Nothing appeared in the host's working folder either.
    expect(existsSync(join(process.cwd(), 'https:'))).toBe(false)
    expect(existsSync(join(process.cwd(), 'backups'))).toBe(false)
  })
})
