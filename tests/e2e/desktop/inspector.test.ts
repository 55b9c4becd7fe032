// WebKit's remote inspector cannot be switched on from the environment: the host started as a
// person starts it, with the HTTP inspector variable set, serves nothing on that address.
import { type ChildProcess, spawn } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import { createConnection } from 'node:net'
import { tmpdir } from 'node:os'
import { join } from 'node:path'

import { afterAll, beforeAll, describe, expect, it } from 'vitest'

import { freePort, sleep, waitFor } from '../support/webdriver'
import { hostBinary, windowIdByTitle } from './host'

let child: ChildProcess
let port: number
const home = mkdtempSync(join(tmpdir(), 'mz-inspector-'))

beforeAll(async () => {
  port = await freePort()
  const env: NodeJS.ProcessEnv = { ...process.env, HOME: home, WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}` }
  for (const k of ['XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'XDG_CACHE_HOME', 'MZ_DEV', 'WEBKIT_INSPECTOR_SERVER']) delete env[k]
  child = spawn(hostBinary(), [], { env, stdio: 'ignore' })
  // The window is up: the web context, and any inspector server with it, exists by now.
  await waitFor(async () => windowIdByTitle('墨栈码字'), 'the main window', 30_000)
  await sleep(1500)
})
afterAll(async () => {
  if (child && child.exitCode === null) {
    const ended = new Promise((r) => child.once('exit', r))
    child.kill('SIGTERM')
    await ended
  }
  rmSync(home, { recursive: true, force: true })
})

function connects(p: number): Promise<boolean> {
  return new Promise((resolve) => {
    const socket = createConnection({ host: '127.0.0.1', port: p })
    socket.once('connect', () => {
      socket.destroy()
      resolve(true)
    })
    socket.once('error', () => resolve(false))
  })
}

describe('remote inspector', () => {
  it('is not served, whatever the environment asks', async () => {
    expect(child.exitCode).toBeNull()
    expect(await connects(port)).toBe(false)
  })
})
