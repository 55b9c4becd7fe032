// The main window: size and minimum size, serving deep interface paths, the permission set.
import { existsSync } from 'node:fs'
import { join } from 'node:path'

import { afterAll, beforeAll, describe, expect, it } from 'vitest'

import { waitFor } from '../support/webdriver'
import { bridgeReady, invoke, invokeOk, launchHost, type RunningHost } from './host'

let host: RunningHost

beforeAll(async () => {
  host = await launchHost()
})
afterAll(async () => {
  await host?.stop()
})

describe('main window', () => {
  it('opens as "main" at 1440 × 960 with the product title', async () => {
    const s = host.session
    expect(await s.execute('return window.__MZ_IPC__.label')).toBe('main')
    const inner = await s.execute<{ w: number; h: number }>('return { w: window.innerWidth, h: window.innerHeight }')
    expect(inner).toEqual({ w: 1440, h: 960 })
    expect(await invokeOk(s, 'plugin:window|title')).toBe('墨栈码字')
    expect(await invokeOk(s, 'plugin:window|is_decorated')).toBe(true)
    expect(await invokeOk(s, 'plugin:window|get_all_windows')).toEqual(['main'])
    expect(await s.url()).toMatch(/^mz:\/\/app\//)
  })

  it('refuses to shrink below 1100 × 720', async () => {
    const s = host.session
    await s.setWindowRect({ width: 700, height: 500 })
    const inner = await waitFor(
      () => s.execute<{ w: number; h: number }>('return { w: window.innerWidth, h: window.innerHeight }'),
      'a laid-out window',
    )
    expect(inner.w).toBeGreaterThanOrEqual(1100)
    expect(inner.h).toBeGreaterThanOrEqual(720)
    // A size above the minimum is taken as asked.
    await s.setWindowRect({ width: 1200, height: 800 })
    const grown = await waitFor(async () => {
      const r = await s.execute<{ w: number; h: number }>('return { w: window.innerWidth, h: window.innerHeight }')
      return r.w === 1200 && r.h === 800 ? r : undefined
    }, 'the window at 1200 × 800')
    expect(grown).toEqual({ w: 1200, h: 800 })
  })

  it('serves the start page for route paths, 404 for missing files, the file itself otherwise', async () => {
    const s = host.session
    const start = await s.executeAsync<string>(
      `const done = arguments[0]; fetch('/index.html').then(r => r.text()).then(done, e => done('ERR ' + e))`,
    )
    expect(start).toContain('<')
    for (const path of ['/assets/missing.js', '/logo-missing.png', '/missing.html']) {
      const status = await s.executeAsync<number>(
        `const [p, done] = arguments; fetch(p).then(r => done(r.status), e => done(-1))`,
        path,
      )
      expect(status, path).toBe(404)
    }
    for (const path of ['/writing/12', '/writing-panel/12/character', '/']) {
      const got = await s.executeAsync<{ status: number; type: string; body: string }>(
        `const [p, done] = arguments; fetch(p).then(async r => done({ status: r.status, type: r.headers.get('content-type') || '', body: await r.text() }), e => done({ status: -1, type: '', body: String(e) }))`,
        path,
      )
      expect(got.status, path).toBe(200)
      expect(got.type, path).toMatch(/^text\/html/)
      expect(got.body, path).toBe(start)
    }
    // A real script asset answers with its own content and type.
    const script = await s.execute<string | null>(
      `const el = document.querySelector('script[src]'); return el ? new URL(el.src).pathname : null`,
    )
    if (script) {
      const got = await s.executeAsync<{ type: string; body: string }>(
        `const [p, done] = arguments; fetch(p).then(async r => done({ type: r.headers.get('content-type') || '', body: await r.text() }))`,
        script,
      )
      expect(got.type).toMatch(/javascript/)
      expect(got.body).not.toBe(start)
    }
  })

  it('sends a content security policy that keeps foreign script and frames out of the page', async () => {
    const s = host.session
    const policy = await s.executeAsync<string>(
      `const done = arguments[0]; fetch('/index.html').then(r => done(r.headers.get('content-security-policy') || ''), e => done('ERR ' + e))`,
    )
    expect(policy).toContain("script-src 'self'")
    expect(policy).toContain("frame-src 'none'")
    const outcome = await s.executeAsync<{ inline: boolean; violations: string[] }>(`
      const done = arguments[0];
      const violations = [];
      document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
      window.__inlineRan = false;
      const script = document.createElement('script');
      script.textContent = 'window.__inlineRan = true';
      document.body.appendChild(script);
      const frame = document.createElement('iframe');
      frame.src = 'https://example.invalid/';
      document.body.appendChild(frame);
      setTimeout(() => { script.remove(); frame.remove(); done({ inline: window.__inlineRan, violations }) }, 500);`)
    expect(outcome.inline).toBe(false)
    expect(outcome.violations).toEqual(expect.arrayContaining([expect.stringMatching(/^script-src/), expect.stringMatching(/^frame-src/)]))
    // The interface itself runs under it.
    expect(await s.execute('return document.querySelector("#app").children.length')).toBeGreaterThan(0)
  })

  it('reloading a deep interface path loads the start page with the bridge', async () => {
    const s = host.session
    const loadedFrom = "return performance.getEntriesByType('navigation')[0].name"
    await s.navigate('mz://app/writing/12?tab=outline')
    expect(await bridgeReady(s)).toBe('main')
    // The document came from the deep path (the router may move on from there: signed out, the
    // guard sends the writing page to the home page).
    expect(await s.execute(loadedFrom)).toBe('mz://app/writing/12?tab=outline')
    await s.refresh()
    expect(await bridgeReady(s)).toBe('main')
    expect(await s.execute('return document.scripts.length')).toBeGreaterThan(0)
  })

  it('answers bridge errors with the exact texts', async () => {
    const s = host.session
    const cases: Array<[string, unknown, string | RegExp]> = [
      ['plugin:window|set_size', { width: 800, height: 600 }, 'Command plugin:window|set_size not allowed by ACL'],
      ['plugin:window|set_position', { x: 1, y: 1 }, 'Command plugin:window|set_position not allowed by ACL'],
      ['no_such_command', {}, 'Command no_such_command not found'],
      ['open_external_url', {}, /^invalid args `url` for command `open_external_url`/],
      ['open_external_url', { url: '   ' }, '链接不能为空'],
      ['open_in_app_browser', { url: 'javascript:alert(1)', title: null }, '仅支持打开 http/https 链接'],
      ['plugin:dialog|message', { message: 'x', buttons: 'Maybe' }, /^invalid args `buttons`/],
      ['plugin:window|create', { label: 'writing-panel-x', url: 'https://example.invalid/' }, /^invalid args `url`/],
      ['plugin:window|create', { label: 'bad label!', url: '/' }, /window label/],
    ]
    for (const [cmd, args, expected] of cases) {
      const r = await invoke(s, cmd, args)
      expect(r.ok, cmd).toBe(false)
      if (!r.ok) {
        if (typeof expected === 'string') expect(r.error, cmd).toBe(expected)
        else expect(r.error, cmd).toMatch(expected)
      }
    }
    // Nothing above made a window.
    expect(await invokeOk(s, 'plugin:window|get_all_windows')).toEqual(['main'])
  })

  it('carries every kind of string through the bridge and back unchanged', async () => {
    // Long strings travel beside the call text; strings that look like its marks must not be
    // taken for them. Each goes to SQLite and comes back as a column, and nested in an event.
    const got = await host.session.executeAsync<{ same: boolean[]; event: boolean; bad: string[] } | { error: string }>(`
      const done = arguments[0]
      const ipc = window.__MZ_IPC__
      const db = 'sqlite:mz-writing.db'
      const record = JSON.stringify({ title: '第一章 "引号" \\\\ 反斜杠', body: '夜色如墨，'.repeat(30000) + '😀' })
      const cases = [
        '', 'plain', '\\u0000', '\\u0000\\u0000', '\\u00001', '\\u00000', 'a\\u0000b', '\\u0000x'.repeat(3000),
        'x'.repeat(4095), 'y'.repeat(4096), 'z'.repeat(4097), '\\u0000' + 'w'.repeat(5000), '\\u00000' + 'v'.repeat(5000),
        record, record.slice(0, 5000) + '\\n\\t\\r' + record.slice(5000, 9000),
      ]
      const run = async () => {
        await ipc.invoke('plugin:sql|load', { db })
        const query = 'SELECT ' + cases.map((_, i) => '$' + (i + 1) + ' AS c' + i).join(', ')
        const [row] = await ipc.invoke('plugin:sql|select', { db, query, values: cases })
        const same = cases.map((c, i) => row['c' + i] === c)
        // The same strings nested in an event's payload, to this window's own listener.
        const payload = { list: cases, deep: { inner: [{ text: record }] } }
        const heard = new Promise((resolve) => {
          ipc.invoke('plugin:event|listen', { event: 'mz-bridge-strings' }).then((id) => {
            ipc.handlers.set(id, (m) => resolve(m.payload))
            ipc.invoke('plugin:event|emit', { event: 'mz-bridge-strings', payload })
          })
        })
        const back = await heard
        const event = back.list.every((c, i) => c === cases[i]) && back.list.length === cases.length && back.deep.inner[0].text === record
        // A hand-made call event that does not keep the channel's form gets no answer and
        // disturbs nothing; the next call works.
        const bad = []
        for (const detail of ['1:' + '{"cmd":"plugin:sql|select"}', '7:5:abc', '0:2:{}', 'x:2:{}', '{"id":9,"call":"{}"}']) {
          document.dispatchEvent(new CustomEvent('mz-bridge:call', { detail }))
        }
        bad.push(await ipc.invoke('plugin:sql|select', { db, query: 'SELECT 1 AS one' }).then((r) => JSON.stringify(r)))
        // More long strings than travel beside one call: the rest go in its text.
        const many = Array.from({ length: 4010 }, (_, i) => String(i).padEnd(4096, 'm'))
        const [last] = await ipc.invoke('plugin:sql|select', { db, query: 'SELECT $1 AS first, $4010 AS last', values: many })
        same.push(last.first === many[0] && last.last === many[4009])
        return { same, event, bad }
      }
      run().then(done, (e) => done({ error: String(e) }))
    `)
    expect(got).toEqual({ same: Array(16).fill(true), event: true, bad: ['[{"one":1}]'] })
  })

  it('lets SQL reach no file but the database it loaded', async () => {
    const s = host.session
    const db = 'sqlite:mz-writing.db'
    await invokeOk(s, 'plugin:sql|load', { db })
    const cookies = join(host.dataHome, 'com.mozhan.writing', 'cookies.sqlite')
    const copy = join(host.home, 'copy.db')
    for (const query of [`ATTACH DATABASE '${cookies}' AS c`, `ATTACH '${copy}' AS x`, `VACUUM INTO '${copy}'`]) {
      const r = await invoke(s, 'plugin:sql|execute', { db, query })
      expect(r.ok, query).toBe(false)
    }
    const r = await invoke(s, 'plugin:sql|select', { db, query: `SELECT * FROM pragma_database_list` })
    expect(r).toEqual({ ok: true, value: [{ seq: 0, name: 'main', file: join(host.configHome, 'com.mozhan.writing', 'mz-writing.db') }] })
    expect(existsSync(copy)).toBe(false)
  })

  it('answers the app facilities from the built-in configuration', async () => {
    const s = host.session
    expect(await invokeOk(s, 'plugin:app|version')).toBe('0.1.7')
    expect(await invokeOk(s, 'plugin:app|name')).toBe('墨栈码字')
    expect(await invokeOk(s, 'plugin:app|identifier')).toBe('com.mozhan.writing')
    expect(await s.execute('return window.__MZ_IPC__.serviceOrigin')).toBe('http://127.0.0.1:4415')
  })
})
