// Panel windows made by the interface: the permission set reaches them, events cross windows,
// and a page that listens to the close request decides when its window goes.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'

import { waitFor } from '../support/webdriver'
import { bridgeReady, invoke, invokeOk, labelIs, launchHost, type RunningHost, switchTo } from './host'

let host: RunningHost

beforeAll(async () => {
  host = await launchHost()
})
afterAll(async () => {
  await host?.stop()
})

// Registers a listener through the bridge the way the interface does, recording what arrives.
const listenScript = `
  const [event, done] = arguments;
  window.__got = window.__got || [];
  window.__MZ_IPC__.invoke('plugin:event|listen', { event }).then((id) => {
    window.__MZ_IPC__.handlers.set(id, (m) => window.__got.push(m));
    done(id);
  }, (e) => done('ERR ' + e));`

describe('panel windows', () => {
  const panel = 'writing-panel-7-character'

  it('opens a panel window from the main window, once per label', async () => {
    const s = host.session
    await switchTo(s, labelIs('main'), 'main')
    const request = {
      label: panel,
      url: '/writing-panel/7/character',
      title: '人物',
      width: 900,
      height: 700,
      minWidth: 600,
      minHeight: 400,
      center: true,
      resizable: true,
      focus: true,
      decorations: false,
    }
    expect(await invokeOk(s, 'plugin:webview|create_webview_window', { options: request })).toBeNull()
    const again = await invoke(s, 'plugin:webview|create_webview_window', { options: request })
    expect(again).toEqual({ ok: false, error: `a window with label \`${panel}\` already exists` })
    expect((await invokeOk(s, 'plugin:window|get_all_windows')).sort()).toEqual(['main', panel].sort())
    expect(await invokeOk(s, 'plugin:window|is_decorated', { label: panel })).toBe(false)
    expect(await invokeOk(s, 'plugin:window|title', { label: panel })).toBe('人物')

    await switchTo(s, labelIs(panel), 'the panel window')
    expect(await bridgeReady(s)).toBe(panel)
    // The interface may route on from there; the document itself was loaded from the panel address.
    expect(await s.execute("return performance.getEntriesByType('navigation')[0].name")).toBe(
      'mz://app/writing-panel/7/character',
    )
  })

  it('lets the panel window use the SQL facility', async () => {
    const s = host.session
    await switchTo(s, labelIs(panel), 'the panel window')
    const db = 'sqlite:mz-desktop-e2e.db'
    expect(await invokeOk(s, 'plugin:sql|load', { db })).toBe(db)
    await invokeOk(s, 'plugin:sql|execute', { db, query: 'CREATE TABLE IF NOT EXISTS t (id INTEGER PRIMARY KEY, name TEXT)' })
    const hostile = "x'); DROP TABLE t; --"
    const inserted = await invokeOk(s, 'plugin:sql|execute', { db, query: 'INSERT INTO t (name) VALUES ($1)', values: [hostile] })
    expect(inserted.rowsAffected).toBe(1)
    const rows = await invokeOk(s, 'plugin:sql|select', { db, query: 'SELECT id, name FROM t WHERE name = $1', values: [hostile] })
    expect(rows).toEqual([{ id: inserted.lastInsertId, name: hostile }])
    // The same file is visible from the main window.
    await switchTo(s, labelIs('main'), 'main')
    await invokeOk(s, 'plugin:sql|load', { db })
    expect(await invokeOk(s, 'plugin:sql|select', { db, query: 'SELECT count(*) AS n FROM t' })).toEqual([{ n: 1 }])
  })

  it('refuses a panel window what it does not use: windows, dialogs, files, other windows', async () => {
    const s = host.session
    await switchTo(s, labelIs(panel), 'the panel window')
    const refused: Array<[string, unknown]> = [
      ['plugin:window|create', { label: 'writing-panel-x', url: '/' }],
      ['plugin:webview|create_webview_window', { options: { label: 'writing-panel-y', url: '/' } }],
      ['plugin:dialog|save', { defaultPath: '/tmp/x.txt' }],
      ['plugin:dialog|message', { message: 'x' }],
      ['write_export_file', { filePath: '/tmp/mz-panel-export', bytes: [65] }],
      ['write_chapter_backup', { payload: {} }],
      ['open_in_app_browser', { url: 'https://example.invalid/', title: null }],
      ['plugin:window|destroy', { label: 'main' }],
      ['plugin:window|minimize', { label: 'main' }],
    ]
    for (const [cmd, args] of refused) {
      expect(await invoke(s, cmd, args), cmd).toEqual({ ok: false, error: `Command ${cmd} not allowed by ACL` })
    }
    // What it does use still works: its own window, events, the chapter store's database.
    expect(await invokeOk(s, 'plugin:window|is_maximized')).toBe(false)
    expect(await invokeOk(s, 'plugin:event|emit', { event: 'mz-writing-lore-updated', payload: { bookId: '7', toolId: 'character' } })).toBeNull()
    expect((await invokeOk(s, 'plugin:window|get_all_windows')).sort()).toEqual(['main', panel].sort())
  })

  it('carries an event emitted in one window to a listener in another, with payload and source', async () => {
    const s = host.session
    await switchTo(s, labelIs(panel), 'the panel window')
    const id = await s.executeAsync(listenScript, 'mz-writing-lore-updated')
    expect(typeof id).toBe('number')

    await switchTo(s, labelIs('main'), 'main')
    await s.executeAsync(listenScript, 'mz-writing-lore-updated')
    await invokeOk(s, 'plugin:event|emit', { event: 'mz-writing-lore-updated', payload: { bookId: '7', toolId: 'character' } })
    await invokeOk(s, 'plugin:event|emit_to', { target: panel, event: 'mz-writing-lore-updated', payload: { only: 'panel' } })

    await switchTo(s, labelIs(panel), 'the panel window')
    const got = await waitFor(async () => {
      const g = await s.execute<any[]>('return window.__got || []')
      return g.length >= 2 ? g : undefined
    }, 'both events in the panel')
    expect(got).toEqual([
      { id, event: 'mz-writing-lore-updated', payload: { bookId: '7', toolId: 'character' }, source: 'main' },
      { id, event: 'mz-writing-lore-updated', payload: { only: 'panel' }, source: 'main' },
    ])
    // The sender's own window heard the broadcast but not the event aimed at the panel.
    await switchTo(s, labelIs('main'), 'main')
    const mine = await s.execute<any[]>('return window.__got')
    expect(mine.map((m) => m.payload)).toEqual([{ bookId: '7', toolId: 'character' }])

    // After unlisten nothing more arrives in the panel.
    await switchTo(s, labelIs(panel), 'the panel window')
    await invokeOk(s, 'plugin:event|unlisten', { event: 'mz-writing-lore-updated', eventId: id })
    await switchTo(s, labelIs('main'), 'main')
    await invokeOk(s, 'plugin:event|emit', { event: 'mz-writing-lore-updated', payload: 3 })
    await waitFor(async () => (await s.execute<any[]>('return window.__got')).length === 2, 'the third event in main')
    await switchTo(s, labelIs(panel), 'the panel window')
    expect((await s.execute<any[]>('return window.__got')).length).toBe(2)
  })

  it('lets a listening page cancel its close request, then close for real with destroy', async () => {
    const s = host.session
    await switchTo(s, labelIs(panel), 'the panel window')
    await s.executeAsync(listenScript, 'window:close-requested')
    await invokeOk(s, 'plugin:window|close')
    const got = await waitFor(async () => {
      const g = await s.execute<any[]>("return (window.__got || []).filter(m => m.event === 'window:close-requested')")
      return g.length ? g : undefined
    }, 'the close request')
    expect(got[0]).toMatchObject({ event: 'window:close-requested', payload: null, source: panel })

    // A question left open in the panel goes with its window.
    await s.execute(
      "window.__MZ_IPC__.invoke('plugin:dialog|message', { message: '要关闭吗？', buttons: 'YesNo' }).then(() => {}, () => {})",
    )

    await switchTo(s, labelIs('main'), 'main')
    await s.executeAsync(listenScript, 'window:destroyed')
    expect((await invokeOk(s, 'plugin:window|get_all_windows')).sort()).toEqual(['main', panel].sort())
    await invokeOk(s, 'plugin:window|destroy', { label: panel })
    await waitFor(async () => {
      const labels = await invokeOk(s, 'plugin:window|get_all_windows')
      return labels.length === 1 && labels[0] === 'main'
    }, 'the panel window to go')
    const destroyed = await waitFor(async () => {
      const g = await s.execute<any[]>("return window.__got.filter(m => m.event === 'window:destroyed')")
      return g.length ? g : undefined
    }, 'the destroyed event')
    expect(destroyed[0]).toMatchObject({ payload: { label: panel }, source: panel })
  })
})
