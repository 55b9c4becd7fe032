// The protected credential store over the desktop's Secret Service: a real gnome-keyring with an
// unlocked login keyring in the test's own HOME, and a host that can reach no service at all.
import { type ChildProcess, execFile, spawn } from 'node:child_process'
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { promisify } from 'node:util'

import { afterAll, beforeAll, describe, expect, it } from 'vitest'

import { waitFor } from '../support/webdriver'
import { type RunningProcess, startPrivateBus, startSilentSecretService } from '../support/bus'
import { bridgeReady, invoke, invokeOk, launchHost, type RunningHost } from './host'

const run = promisify(execFile)

async function secretServiceOnBus(): Promise<boolean> {
  const { stdout } = await run('gdbus', [
    'call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
    '--method', 'org.freedesktop.DBus.NameHasOwner', 'org.freedesktop.secrets',
  ])
  return stdout.includes('true')
}

describe('credentials with a running secret service', () => {
  let host: RunningHost
  let keyring: ChildProcess
  const keyringHome = mkdtempSync(join(tmpdir(), 'mz-keyring-'))

  beforeAll(async () => {
    const dataHome = join(keyringHome, '.local/share')
    mkdirSync(dataHome, { recursive: true })
    keyring = spawn('gnome-keyring-daemon', ['--replace', '--foreground', '--unlock', '--components=secrets'], {
      env: { ...process.env, HOME: keyringHome, XDG_DATA_HOME: dataHome },
      stdio: ['pipe', 'ignore', 'ignore'],
    })
    keyring.stdin?.end('mz-test-password')
    await waitFor(secretServiceOnBus, 'gnome-keyring on the session bus')
    host = await launchHost()
  })
  afterAll(async () => {
    await host?.stop()
    keyring?.kill('SIGTERM')
    rmSync(keyringHome, { recursive: true, force: true })
  })

  it('stores, reads, replaces and removes a secret per entry', async () => {
    const s = host.session
    expect(await invokeOk(s, 'credential_read', { entry: 'mz-login' })).toBeNull()
    expect(await invokeOk(s, 'credential_store', { entry: 'mz-login', secret: '{"phone":"13800000000","pw":"密码"}' })).toBeNull()
    expect(await invokeOk(s, 'credential_store', { entry: 'other', secret: 'x' })).toBeNull()
    expect(await invokeOk(s, 'credential_read', { entry: 'mz-login' })).toBe('{"phone":"13800000000","pw":"密码"}')
    expect(await invokeOk(s, 'credential_store', { entry: 'mz-login', secret: 'second' })).toBeNull()
    expect(await invokeOk(s, 'credential_read', { entry: 'mz-login' })).toBe('second')
    expect(await invokeOk(s, 'credential_remove', { entry: 'mz-login' })).toBeNull()
    expect(await invokeOk(s, 'credential_read', { entry: 'mz-login' })).toBeNull()
    expect(await invokeOk(s, 'credential_read', { entry: 'other' })).toBe('x')
    const bad = await invoke(s, 'credential_store', { entry: 'mz-login' })
    expect(bad.ok).toBe(false)
    if (!bad.ok) expect(bad.error).toMatch(/^invalid args `secret` for command `credential_store`/)
  })
})

describe('credentials without a secret service', () => {
  let host: RunningHost

  beforeAll(async () => {
    host = await launchHost({ DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/mz-no-bus' })
  })
  afterAll(async () => {
    await host?.stop()
  })

  it('fails every credential command with the unavailable text', async () => {
    const s = host.session
    for (const [cmd, args] of [
      ['credential_store', { entry: 'mz-login', secret: 's' }],
      ['credential_read', { entry: 'mz-login' }],
      ['credential_remove', { entry: 'mz-login' }],
    ] as const) {
      expect(await invoke(s, cmd, args), cmd).toEqual({ ok: false, error: '系统凭据服务不可用' })
    }
  })
})

describe('credentials with a secret service that never answers', () => {
  let bus: RunningProcess
  let keyring: RunningProcess
  let host: RunningHost

  beforeAll(async () => {
    bus = await startPrivateBus()
    keyring = await startSilentSecretService(bus.address)
    host = await launchHost({ DBUS_SESSION_BUS_ADDRESS: bus.address, NO_AT_BRIDGE: '1' })
  })
  afterAll(async () => {
    await host?.stop()
    await keyring?.stop()
    await bus?.stop()
  })

  it('start-up and the window go on while it waits, and the remembered phone shows at once', async () => {
    const s = host.session
    // The author chose to be remembered in an earlier session; the program starts again.
    await s.execute("localStorage.setItem('MZ_LOGIN_REMEMBER', arguments[0])", btoa(encodeURIComponent(JSON.stringify({ phone: '13800000000', updatedAt: 1 }))))
    await s.refresh()
    await bridgeReady(s)
    // The sign-in dialog of the layout has asked the keyring already; the page is up regardless.
    await waitFor(() => s.execute<boolean>("return location.pathname === '/novel' && !!document.querySelector('main.mz-page-area')?.innerText.trim()"), 'the home page', 8000)

    await s.execute(`window.__read = 'waiting'; window.__MZ_IPC__.invoke('credential_read', { entry: 'MZ_LOGIN_REMEMBER' }).then((v) => { window.__read = v }, (e) => { window.__read = 'error ' + e })`)
    const before = Date.now()
    expect(await invokeOk(s, 'plugin:window|title')).toBe('墨栈码字')
    expect(await invokeOk(s, 'plugin:event|emit', { event: 'mz-ping' })).toBeNull()
    expect(Date.now() - before).toBeLessThan(2000)

    // Signing in: the phone is there although the password is still on its way.
    await s.clickElement(await s.findElement('.mz-login-btn'))
    const phone = await waitFor(
      () => s.execute<string | null>("const i = document.querySelector('[data-test=login-phone] input, input[data-test=login-phone]'); return i && i.value ? i.value : null"),
      'the remembered phone',
      3000,
    )
    expect(phone).toBe('13800000000')
    expect(await s.execute('return window.__read')).toBe('waiting')
  })
})
