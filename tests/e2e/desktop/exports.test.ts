// write_export_file writes only to the path the host's own save dialog returned to the page.
import { existsSync, readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'

import { afterAll, beforeAll, describe, expect, it } from 'vitest'

import { acceptNativeDialog, invoke, invokeOk, launchHost, type RunningHost } from './host'

let host: RunningHost

beforeAll(async () => {
  host = await launchHost()
})
afterAll(async () => {
  await host?.stop()
})

const refused = { ok: false, error: '只能写入保存对话框中选定的文件' }

describe('exports', () => {
  it('refuses every path the save dialog did not give', async () => {
    const s = host.session
    const profile = join(host.home, '.profile')
    writeFileSync(profile, 'mine')
    for (const filePath of [profile, join(host.home, 'new.txt'), 'relative-export.txt', '']) {
      expect(await invoke(s, 'write_export_file', { filePath, bytes: [65] }), filePath).toEqual(refused)
    }
    expect(readFileSync(profile, 'utf8')).toBe('mine')
    expect(existsSync(join(host.home, 'new.txt'))).toBe(false)
  })

  it('writes once to the path the author accepted in the save dialog', async () => {
    const s = host.session
    const wanted = join(host.home, '导出的书.txt')
    const path = await acceptNativeDialog(s, 'plugin:dialog|save', { defaultPath: wanted })
    expect(path).toBe(wanted)
    expect(await invokeOk(s, 'write_export_file', { filePath: path, bytes: [...Buffer.from('第一章')] })).toBeNull()
    expect(readFileSync(wanted, 'utf8')).toBe('第一章')
    // Another export to the same place asks the author again.
    expect(await invoke(s, 'write_export_file', { filePath: path, bytes: [66] })).toEqual(refused)
    expect(readFileSync(wanted, 'utf8')).toBe('第一章')
  })
})
