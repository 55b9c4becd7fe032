import { afterEach, describe, expect, it, vi } from 'vitest'
import {
  closeWindow,
  createWindow,
  currentLabel,
  emit,
  emitTo,
  getAllWindows,
  invoke,
  isDesktop,
  listen,
  onCloseRequested,
  toggleMaximizeWindow,
} from './desktop'

interface Call {
  cmd: string
  args: any
}

/** A bridge object as the host injects it: invoke plus deliver looking up handlers by listener id. */
function installBridge(label = 'main') {
  const calls: Call[] = []
  let nextId = 40
  const handlers = new Map<number, (m: any) => void>()
  const ipc = {
    label,
    handlers,
    deliver(message: any) {
      handlers.get(message.id)?.(message)
    },
    async invoke(cmd: string, args: any) {
      calls.push({ cmd, args })
      if (cmd === 'plugin:event|listen') return ++nextId
      if (cmd === 'plugin:window|get_all_windows') return ['main', 'writing-panel-1-character', 7]
      if (cmd === 'nope') throw 'Command nope not found'
      return null
    },
  }
  ;(window as any).__MZ_IPC__ = ipc
  return { ipc, calls }
}

afterEach(() => {
  delete (window as any).__MZ_IPC__
})

describe('desktop bridge wrapper', () => {
  it('outside the host: not desktop, events are no-ops, invoke refuses clearly', async () => {
    expect(isDesktop()).toBe(false)
    expect(currentLabel()).toBe('main')
    const unlisten = await listen('x', () => {})
    expect(typeof unlisten).toBe('function')
    await expect(emit('x', 1)).resolves.toBeUndefined()
    await expect(getAllWindows()).resolves.toEqual([])
    await expect(invoke('write_export_file')).rejects.toThrow('write_export_file')
  })

  it('passes the host error string through unchanged', async () => {
    installBridge()
    await expect(invoke('nope')).rejects.toBe('Command nope not found')
  })

  it('delivers events to the registered handler until unlistened', async () => {
    const { ipc, calls } = installBridge('writing-panel-3-outline')
    expect(isDesktop()).toBe(true)
    expect(currentLabel()).toBe('writing-panel-3-outline')
    const seen: any[] = []
    const unlisten = await listen<{ bookId: number }>('mz-writing-panel-dock', (m) => seen.push(m.payload))
    expect(calls[0]).toEqual({ cmd: 'plugin:event|listen', args: { event: 'mz-writing-panel-dock' } })
    ipc.deliver({ id: 41, event: 'mz-writing-panel-dock', payload: { bookId: 3 }, source: 'main' })
    ipc.deliver({ id: 99, event: 'other', payload: 'ignored' })
    expect(seen).toEqual([{ bookId: 3 }])
    unlisten()
    unlisten()
    ipc.deliver({ id: 41, event: 'mz-writing-panel-dock', payload: { bookId: 4 } })
    expect(seen).toHaveLength(1)
    expect(calls.filter((c) => c.cmd === 'plugin:event|unlisten')).toEqual([
      { cmd: 'plugin:event|unlisten', args: { event: 'mz-writing-panel-dock', eventId: 41 } },
    ])
  })

  it('a failing handler does not break delivery to others', async () => {
    const { ipc } = installBridge()
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const seen: string[] = []
    await listen('e', () => {
      throw new Error('boom')
    })
    await listen('e', () => seen.push('second'))
    ipc.deliver({ id: 41, event: 'e', payload: null })
    ipc.deliver({ id: 42, event: 'e', payload: null })
    expect(seen).toEqual(['second'])
    expect(error).toHaveBeenCalled()
  })

  it('maps emit, window helpers and close interception onto the bridge commands', async () => {
    const { ipc, calls } = installBridge()
    await emit('mz-writing-lore-updated', { bookId: 1, toolId: 'character' })
    await emitTo('writing-panel-1-character', 'mz-writing-panel-dock')
    await toggleMaximizeWindow()
    await closeWindow('writing-panel-1-character')
    await createWindow('writing-panel-1-character', { url: '/writing-panel/1/character', width: 900 })
    expect(await getAllWindows()).toEqual(['main', 'writing-panel-1-character'])
    const closes: string[] = []
    await onCloseRequested((m) => {
      closes.push(m.source ?? '')
    })
    ipc.deliver({ id: 41, event: 'window:close-requested', payload: null, source: 'main' })
    expect(closes).toEqual(['main'])
    expect(calls.map((c) => [c.cmd, c.args])).toEqual([
      ['plugin:event|emit', { event: 'mz-writing-lore-updated', payload: { bookId: 1, toolId: 'character' } }],
      ['plugin:event|emit_to', { target: 'writing-panel-1-character', event: 'mz-writing-panel-dock', payload: null }],
      ['plugin:window|toggle_maximize', {}],
      ['plugin:window|close', { label: 'writing-panel-1-character' }],
      ['plugin:window|create', { url: '/writing-panel/1/character', width: 900, label: 'writing-panel-1-character' }],
      ['plugin:window|get_all_windows', {}],
      ['plugin:event|listen', { event: 'window:close-requested', target: 'main' }],
    ])
  })
})
